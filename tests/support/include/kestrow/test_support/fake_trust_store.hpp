#pragma once

// The one fake of the system trust store, for every suite that drives code asking it; suites that
// use it link kestrow-crypto.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "kestrow/crypto/root_trust_store.hpp"

namespace kestrow::test_support {

// A trust store that answers from fields and counts its calls. While `hold()` is in force, an
// installed check waits until `release()` (or a limit that only bounds a failing test).
class FakeTrustStore : public crypto::RootTrustStore {
  public:
    bool is_installed(std::string_view fingerprint, const std::filesystem::path&, bool system_only) override {
        {
            std::unique_lock lock(hold_mutex_);
            ++installed_calls;
            hold_changed_.notify_all();
            hold_changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !held_; });
        }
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

    void hold() {
        const std::lock_guard lock(hold_mutex_);
        held_ = true;
    }
    void release() {
        const std::lock_guard lock(hold_mutex_);
        held_ = false;
        hold_changed_.notify_all();
    }
    // Waits until the installed check has been entered `calls` times.
    bool wait_for_installed_calls(int calls) {
        std::unique_lock lock(hold_mutex_);
        return hold_changed_.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return installed_calls >= calls; });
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

  private:
    std::mutex hold_mutex_;
    std::condition_variable hold_changed_;
    bool held_{false};
};

}  // namespace kestrow::test_support
