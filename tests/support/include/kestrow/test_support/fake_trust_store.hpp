#pragma once

// The one fake of the system trust store, for every suite that drives code asking it; suites that
// use it link kestrow-crypto.

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "kestrow/crypto/root_trust_store.hpp"

namespace kestrow::test_support {

// A trust store that answers from fields and counts its calls.
class FakeTrustStore : public crypto::RootTrustStore {
  public:
    bool is_installed(std::string_view fingerprint, const std::filesystem::path&, bool system_only) override {
        ++installed_calls;
        last_fingerprint = std::string(fingerprint);
        last_system_only = system_only;
        return installed;
    }
    bool is_trusted(const std::filesystem::path&) override {
        ++trusted_calls;
        return trusted;
    }
    utils::Result<void> install(const std::filesystem::path& cert_path) override {
        ++install_calls;
        installed_path = cert_path;
        return {};
    }

    // How often it was asked, either question.
    int questions() const { return installed_calls + trusted_calls; }

    std::atomic<bool> installed{false};
    std::atomic<bool> trusted{false};
    std::atomic<int> installed_calls{0};
    std::atomic<int> trusted_calls{0};
    int install_calls{0};
    std::string last_fingerprint;
    bool last_system_only{false};
    std::filesystem::path installed_path;
};

}  // namespace kestrow::test_support
