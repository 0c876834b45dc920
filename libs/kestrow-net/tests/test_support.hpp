#pragma once

// Small helpers shared by this library's tests: temporary directories, files, environment
// overrides and running the openssl command-line tool against what the code produced.

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "kestrow/crypto/cert_util.hpp"
#include "kestrow/crypto/domain_cert.hpp"
#include "kestrow/crypto/root_trust_store.hpp"
#include "kestrow/net/tls_config.hpp"

#include "kestrow/test_support/command.hpp"
#include "kestrow/test_support/files.hpp"
#include "kestrow/test_support/temp_dir.hpp"

namespace kestrow::net::testing {

using kestrow::test_support::CommandOutput;
using kestrow::test_support::openssl_text;
using kestrow::test_support::read_file;
using kestrow::test_support::run_command;
using kestrow::test_support::ScopedEnv;
using kestrow::test_support::TempDir;
using kestrow::test_support::write_file;

// A trust store that answers from fields and counts its calls.
class FakeTrustStore : public crypto::RootTrustStore {
  public:
    bool is_installed(std::string_view, const std::filesystem::path&, bool) override {
        ++calls;
        return installed;
    }
    bool is_trusted(const std::filesystem::path&) override {
        ++calls;
        return trusted;
    }
    utils::Result<void> install(const std::filesystem::path&) override { return {}; }

    std::atomic<bool> installed{false};
    std::atomic<bool> trusted{false};
    std::atomic<int> calls{0};
};

// A TLS server configuration presenting a leaf for `name` signed by `ca`, offering `alpn` in TLS
// `versions`; null, with a failed expectation, when a step fails.
inline std::shared_ptr<const TlsServerConfig> leaf_server_config(const crypto::RootCA& ca,
                                                                 const std::string& name,
                                                                 std::vector<std::string> alpn,
                                                                 TlsVersions versions = TlsVersions::Both) {
    const auto leaf = crypto::generate_domain_cert(ca, name, std::nullopt);
    EXPECT_TRUE(leaf);
    if (!leaf)
        return nullptr;
    auto cert = crypto::CertUtil::parse_certificate_pem(leaf->cert_pem);
    auto key = crypto::CertUtil::parse_private_key_pem(leaf->key_pem);
    auto config = TlsServerConfigBuilder()
                      .with_cert_chain({*cert})
                      .with_private_key(*key)
                      .with_alpn_protocols(std::move(alpn))
                      .with_versions(versions)
                      .build();
    EXPECT_TRUE(config);
    return config ? *config : nullptr;
}

// Runs an io_context on a background thread for the life of the object, so the test thread
// can drive real clients (curl, openssl) against servers running on it.
class IoThread {
  public:
    IoThread() : guard_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;
    ~IoThread() {
        guard_.reset();
        io_.stop();
        thread_.join();
    }
    boost::asio::io_context& io() { return io_; }

    // Runs `work` on the context and waits for its result.
    template <class T>
    T run(boost::asio::awaitable<T> work) {
        return boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future).get();
    }

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

}  // namespace kestrow::net::testing
