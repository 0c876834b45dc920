#pragma once

// The TLS pieces this library's tests share: a leaf server configuration and an I/O thread to run
// servers on while the test thread drives real clients.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "kestrow/crypto/cert_util.hpp"
#include "kestrow/crypto/domain_cert.hpp"
#include "kestrow/crypto/root_ca.hpp"
#include "kestrow/net/tls_config.hpp"

namespace kestrow::net::net_testing {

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

}  // namespace kestrow::net::net_testing
