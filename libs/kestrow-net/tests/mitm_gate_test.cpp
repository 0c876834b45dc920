#include "kestrow/net/mitm_gate.hpp"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "kestrow/crypto/system_trust_store.hpp"
#include "tls_test_support.hpp"

#include "kestrow/test_support/fake_trust_store.hpp"
#include "kestrow/test_support/temp_dir.hpp"

namespace kestrow::net {
namespace {

namespace asio = boost::asio;
using test_support::ScopedEnv;
using test_support::TempDir;

std::shared_ptr<crypto::CertificateManager> make_manager(const std::filesystem::path& dir,
                                                         std::shared_ptr<crypto::RootTrustStore> trust) {
    crypto::CertificateManagerOptions options;
    options.cert_dir = dir;
    options.trust_store = std::move(trust);
    options.blocking_pool = std::make_shared<asio::thread_pool>(1);
    options.gate_status_ttl = std::chrono::milliseconds(0);  // every evaluation asks again
    auto manager = crypto::CertificateManager::create(std::move(options));
    EXPECT_TRUE(manager);
    return *manager;
}

TEST(MitmGate, DecisionFollowsSwitchAndTrust) {
    TempDir dir;
    net_testing::IoThread io;
    const auto trust = std::make_shared<test_support::FakeTrustStore>();
    const auto manager = make_manager(dir.path(), trust);

    EXPECT_EQ(io.run(mitm_gate::evaluate_mitm_gate(manager, false)), MitmGateDecision::MitmDisabled);
    EXPECT_EQ(trust->questions(), 0);  // the store is not consulted with interception off

    EXPECT_EQ(io.run(mitm_gate::evaluate_mitm_gate(manager, true)), MitmGateDecision::RootCaNotInstalled);
    trust->installed = true;
    EXPECT_EQ(io.run(mitm_gate::evaluate_mitm_gate(manager, true)), MitmGateDecision::RootCaNotTrusted);
    trust->trusted = true;
    EXPECT_EQ(io.run(mitm_gate::evaluate_mitm_gate(manager, true)), MitmGateDecision::Intercept);

    std::filesystem::remove(dir.path() / "root_ca.crt");
    EXPECT_EQ(io.run(mitm_gate::evaluate_mitm_gate(manager, true)), MitmGateDecision::RootCaNotInstalled);
}

TEST(MitmGate, InterceptsOnceTheSystemStoreTrustsTheRoot) {
    TempDir dir;
    net_testing::IoThread io;
    std::filesystem::create_directories(dir.path() / "no-certs");
    ScopedEnv hashed("SSL_CERT_DIR", (dir.path() / "no-certs").string());
    const auto manager = make_manager(dir.path() / "certs", std::make_shared<crypto::SystemTrustStore>());
    {
        ScopedEnv bundle("SSL_CERT_FILE", (dir.path() / "missing.pem").string());
        EXPECT_EQ(io.run(mitm_gate::evaluate_mitm_gate(manager, true)), MitmGateDecision::RootCaNotInstalled);
    }
    ScopedEnv bundle("SSL_CERT_FILE", (dir.path() / "certs" / "root_ca.crt").string());
    EXPECT_EQ(io.run(mitm_gate::evaluate_mitm_gate(manager, true)), MitmGateDecision::Intercept);
}

TEST(MitmGate, SslStatusRecords) {
    using core::SslClientScope;
    using core::SslInterceptReason;
    const auto v4 = [](const char* ip) { return asio::ip::tcp::endpoint(asio::ip::make_address(ip), 50000); };
    EXPECT_EQ(mitm_gate::ssl_status(MitmGateDecision::Intercept, "example.com", v4("127.0.0.1")),
              std::nullopt);

    struct Row {
        MitmGateDecision decision;
        const char* ip;
        SslInterceptReason reason;
        const char* ip_text;
        SslClientScope scope;
    };
    const Row rows[] = {
        {MitmGateDecision::MitmDisabled, "127.0.0.1", SslInterceptReason::DomainNotEnabled, "127.0.0.1",
         SslClientScope::Local},
        {MitmGateDecision::RootCaNotInstalled, "127.9.8.7", SslInterceptReason::RootCaNotInstalled,
         "127.9.8.7", SslClientScope::Local},
        {MitmGateDecision::RootCaNotTrusted, "192.168.1.20", SslInterceptReason::RootCaNotTrusted,
         "192.168.1.20", SslClientScope::Lan},
        {MitmGateDecision::RootCaNotTrusted, "::1", SslInterceptReason::RootCaNotTrusted, "::1",
         SslClientScope::Local},
        {MitmGateDecision::MitmDisabled, "::ffff:127.0.0.1", SslInterceptReason::DomainNotEnabled,
         "::ffff:127.0.0.1", SslClientScope::Lan},
        {MitmGateDecision::MitmDisabled, "2001:db8:0:0:0:0:0:1", SslInterceptReason::DomainNotEnabled,
         "2001:db8::1", SslClientScope::Lan},
    };
    for (const auto& row : rows) {
        const auto info = mitm_gate::ssl_status(row.decision, "example.com", v4(row.ip));
        ASSERT_TRUE(info) << row.ip;
        EXPECT_TRUE(info->encrypted);
        EXPECT_EQ(info->reason, row.reason) << row.ip;
        EXPECT_EQ(info->domain, "example.com");
        EXPECT_EQ(info->client_ip, row.ip_text);
        EXPECT_EQ(info->client_scope, row.scope) << row.ip;
    }
}

}  // namespace
}  // namespace kestrow::net
