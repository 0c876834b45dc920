#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>

#include <openssl/ssl.h>

#include "kestrow/crypto/cert_util.hpp"
#include "kestrow/crypto/domain_cert.hpp"
#include "kestrow/net/mitm_handshaker.hpp"
#include "kestrow/net/tls_server.hpp"
#include "tls_test_support.hpp"

#include "kestrow/test_support/files.hpp"
#include "kestrow/test_support/temp_dir.hpp"

namespace kestrow::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using test_support::ScopedEnv;
using test_support::TempDir;

// How the test upstream behaves on its one connection.
enum class UpstreamMode { Tls, CloseAtOnce, Silent };

class UpstreamTlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto ca = crypto::RootCA::generate();
        ASSERT_TRUE(ca);
        ca_ = *ca;
        ca_file_ = dir_.path() / "test-ca.pem";
        test_support::write_file(ca_file_, ca_.cert_pem);
        std::filesystem::create_directories(dir_.path() / "no-certs");
        acceptor_.emplace(io_.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    }

    std::shared_ptr<const TlsServerConfig> server_config(const std::string& name,
                                                         std::vector<std::string> alpn,
                                                         TlsVersions versions = TlsVersions::Both) const {
        return net_testing::leaf_server_config(ca_, name, std::move(alpn), versions);
    }

    // Starts the upstream side for one connection.
    std::future<void> upstream(UpstreamMode mode, std::shared_ptr<const TlsServerConfig> config = nullptr) {
        return asio::co_spawn(io_.io(), serve(mode, std::move(config)), asio::use_future);
    }

    asio::awaitable<void> serve(UpstreamMode mode, std::shared_ptr<const TlsServerConfig> config) {
        auto socket = co_await acceptor_->async_accept(asio::use_awaitable);
        if (mode == UpstreamMode::CloseAtOnce)
            co_return;
        if (mode == UpstreamMode::Silent) {
            // Say nothing; wait for the client to give up and close.
            std::array<char, 1024> sink{};
            for (;;) {
                auto [error, n] =
                    co_await socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
                if (error)
                    co_return;
            }
        }
        auto accepted = co_await TlsServer::accept(std::move(config), std::move(socket));
        if (accepted)
            co_await accepted->shutdown();
    }

    utils::Result<UpstreamHandshake> connect(
        std::string server_name, std::optional<AlpnResult> client_alpn,
        std::chrono::milliseconds limit = MitmHandshaker::kDefaultHandshakeLimit) {
        return io_.run(
            [](tcp::endpoint target, std::string name, std::optional<AlpnResult> alpn,
               std::chrono::milliseconds time_limit) -> asio::awaitable<utils::Result<UpstreamHandshake>> {
                tcp::socket socket(co_await asio::this_coro::executor);
                co_await socket.async_connect(target, asio::use_awaitable);
                co_return co_await MitmHandshaker::handshake_server(std::move(socket), name, "CONUP", alpn,
                                                                    time_limit);
            }(acceptor_->local_endpoint(), std::move(server_name), client_alpn, limit));
    }

    // Reads what the server still sends (its session tickets among it) until its close_notify.
    boost::system::error_code read_to_end(TlsConnection& connection) {
        return io_.run([](TlsConnection& tls) -> asio::awaitable<boost::system::error_code> {
            std::array<char, 256> sink{};
            for (;;) {
                auto [error, n] =
                    co_await tls.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
                if (error)
                    co_return error;
            }
        }(connection));
    }

    // One connection to `config`'s server under `name`, read to its end.
    utils::Result<UpstreamHandshake> connect_and_drain(const std::shared_ptr<const TlsServerConfig>& config,
                                                       const std::string& name) {
        auto served = upstream(UpstreamMode::Tls, config);
        auto result = connect(name, std::nullopt);
        if (result) {
            EXPECT_EQ(read_to_end(result->connection), asio::error::eof);
        }
        served.get();
        return result;
    }

    void trust_test_ca() {
        bundle_.emplace("SSL_CERT_FILE", ca_file_.string());
        hashed_.emplace("SSL_CERT_DIR", (dir_.path() / "no-certs").string());
    }

    TempDir dir_;
    std::optional<ScopedEnv> bundle_;
    std::optional<ScopedEnv> hashed_;
    net_testing::IoThread io_;
    crypto::RootCA ca_;
    std::filesystem::path ca_file_;
    std::optional<tcp::acceptor> acceptor_;
};

TEST_F(UpstreamTlsTest, ServerFromATrustedTestCaIsAccepted) {
    ScopedEnv bundle("SSL_CERT_FILE", ca_file_.string());
    ScopedEnv hashed("SSL_CERT_DIR", (dir_.path() / "no-certs").string());
    auto served = upstream(UpstreamMode::Tls, server_config("localhost", {"h2", "http/1.1"}));
    auto result = connect("localhost", std::nullopt);
    served.get();
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->alpn, AlpnResult::Http2);
    // The test server shut its side down with close_notify: a clean end, not a truncation.
    const auto end = io_.run([](TlsConnection& connection) -> asio::awaitable<boost::system::error_code> {
        char byte = 0;
        auto [error, n] =
            co_await connection.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
        co_return error;
    }(result->connection));
    EXPECT_EQ(end, asio::error::eof) << end.message();
    EXPECT_EQ(result->connection.side(), TlsSide::Client);
    EXPECT_TRUE(result->connection.protocol_version() == "TLSv1_3" ||
                result->connection.protocol_version() == "TLSv1_2");
    EXPECT_LT(result->duration_ms, 30000u);
}

TEST_F(UpstreamTlsTest, ServerFromAnUntrustedCaIsRefused) {
    ScopedEnv bundle("SSL_CERT_FILE", (dir_.path() / "missing.pem").string());
    ScopedEnv hashed("SSL_CERT_DIR", (dir_.path() / "no-certs").string());
    auto served = upstream(UpstreamMode::Tls, server_config("localhost", {"h2", "http/1.1"}));
    const auto result = connect("localhost", std::nullopt);
    served.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), utils::HttpError::Kind::TlsHandshakeFailed);
    EXPECT_TRUE(
        result.error().to_string().starts_with("TLS handshake failed: Upstream TLS handshake failed: "))
        << result.error().to_string();
    EXPECT_NE(result.error().message().find("certificate verify failed"), std::string::npos)
        << result.error().message();
}

TEST_F(UpstreamTlsTest, NameThatTheCertificateDoesNotCoverIsRefused) {
    ScopedEnv bundle("SSL_CERT_FILE", ca_file_.string());
    ScopedEnv hashed("SSL_CERT_DIR", (dir_.path() / "no-certs").string());
    auto served = upstream(UpstreamMode::Tls, server_config("localhost", {}));
    const auto result = connect("other.test", std::nullopt);
    served.get();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find("hostname mismatch"), std::string::npos)
        << result.error().message();
}

TEST_F(UpstreamTlsTest, AddressLiteralIsVerifiedAgainstItsIpEntry) {
    ScopedEnv bundle("SSL_CERT_FILE", ca_file_.string());
    ScopedEnv hashed("SSL_CERT_DIR", (dir_.path() / "no-certs").string());
    auto served = upstream(UpstreamMode::Tls, server_config("127.0.0.1", {}));
    const auto result = connect("127.0.0.1", AlpnResult::Http11);
    served.get();
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->alpn, AlpnResult::Fallback);  // the server offers no ALPN
}

TEST_F(UpstreamTlsTest, OfferedProtocolsFollowTheClient) {
    ScopedEnv bundle("SSL_CERT_FILE", ca_file_.string());
    ScopedEnv hashed("SSL_CERT_DIR", (dir_.path() / "no-certs").string());
    struct Row {
        std::optional<AlpnResult> client;
        AlpnResult expected;
    };
    const Row rows[] = {{AlpnResult::Http2, AlpnResult::Http2},
                        {AlpnResult::Http11, AlpnResult::Http11},
                        {AlpnResult::Fallback, AlpnResult::Http11},
                        {std::nullopt, AlpnResult::Http2}};
    for (const auto& row : rows) {
        auto served = upstream(UpstreamMode::Tls, server_config("localhost", {"h2", "http/1.1"}));
        const auto result = connect("localhost", row.client);
        served.get();
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(result->alpn, row.expected) << (row.client ? row.client->display() : "none");
    }
}

TEST_F(UpstreamTlsTest, InvalidServerNameIsRefusedBeforeTheHandshake) {
    for (const char* name : {"bad name", "", "-bad.example", "a..b"}) {
        auto served = upstream(UpstreamMode::CloseAtOnce);
        const auto result = connect(name, std::nullopt);
        served.get();
        ASSERT_FALSE(result) << name;
        EXPECT_TRUE(result.error().message().starts_with("Invalid server name: "))
            << result.error().message();
    }
}

TEST_F(UpstreamTlsTest, ServerThatClosesMidHandshakeIsAnEarlyClose) {
    auto served = upstream(UpstreamMode::CloseAtOnce);
    const auto result = connect("localhost", std::nullopt);
    served.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), utils::HttpError::Kind::TlsHandshakeFailed);
    const auto& text = result.error().message();
    EXPECT_TRUE(text == "Upstream TLS handshake failed: tls handshake eof" ||
                text == "Upstream TLS handshake failed: Connection reset by peer")
        << text;
}

TEST_F(UpstreamTlsTest, SilentServerHitsTheTimeLimit) {
    auto served = upstream(UpstreamMode::Silent);
    const auto result = connect("localhost", std::nullopt, std::chrono::milliseconds(200));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), utils::HttpError::Kind::TlsHandshakeFailed);
    EXPECT_NE(result.error().message().find("timed out"), std::string::npos) << result.error().message();
    served.get();
}

std::string peer_certificate_der(const TlsConnection& connection) {
    X509* const peer = SSL_get0_peer_certificate(connection.native_handle());
    if (peer == nullptr)
        return {};
    unsigned char* der = nullptr;
    const int length = i2d_X509(peer, &der);
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(std::max(length, 0)));
    OPENSSL_free(der);
    return bytes;
}

// The cipher suites of the first ClientHello the context's server sees, in the client's order.
std::vector<unsigned> offered_suites(SSL* ssl) {
    const unsigned char* bytes = nullptr;
    const std::size_t length = SSL_client_hello_get0_ciphers(ssl, &bytes);
    std::vector<unsigned> suites;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        suites.push_back((unsigned{bytes[i]} << 8) | bytes[i + 1]);
    return suites;
}

TEST_F(UpstreamTlsTest, ClientHelloOffersAes128GcmFirst) {
    trust_test_ca();
    const auto config = server_config("localhost", {});
    std::vector<unsigned> seen;
    SSL_CTX_set_client_hello_cb(
        config->context().native_handle(),
        [](SSL* ssl, int*, void* into) {
            *static_cast<std::vector<unsigned>*>(into) = offered_suites(ssl);
            return SSL_CLIENT_HELLO_SUCCESS;
        },
        &seen);
    ASSERT_TRUE(connect_and_drain(config, "localhost"));
    // TLS 1.3's suites come first, then TLS 1.2's; AES-128-GCM leads both.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], 0x1301u);  // TLS_AES_128_GCM_SHA256
    EXPECT_EQ(seen[1], 0x1302u);  // TLS_AES_256_GCM_SHA384
    const auto first_tls12 =
        std::find_if(seen.begin(), seen.end(), [](unsigned id) { return id >> 8 != 0x13; });
    ASSERT_NE(first_tls12, seen.end());
    EXPECT_TRUE(*first_tls12 == 0xC02Bu || *first_tls12 == 0xC02Fu) << std::hex << *first_tls12;
}

TEST_F(UpstreamTlsTest, SecondConnectionToTheSameOriginResumesWithTheSameFacts) {
    trust_test_ca();
    for (const auto versions : {TlsVersions::Tls13Only, TlsVersions::Tls12Only}) {
        const auto config = server_config("localhost", {"h2", "http/1.1"}, versions);
        const auto first = connect_and_drain(config, "localhost");
        const auto second = connect_and_drain(config, "localhost");
        ASSERT_TRUE(first && second);
        EXPECT_FALSE(SSL_session_reused(first->connection.native_handle()));
        EXPECT_TRUE(SSL_session_reused(second->connection.native_handle()));
        EXPECT_EQ(first->connection.protocol_version(), second->connection.protocol_version());
        EXPECT_EQ(first->connection.negotiated_cipher_suite(), second->connection.negotiated_cipher_suite());
        EXPECT_EQ(first->alpn, second->alpn);
        EXPECT_EQ(second->alpn, AlpnResult::Http2);
        EXPECT_EQ(SSL_get_verify_result(second->connection.native_handle()), X509_V_OK);
        const auto certificate = peer_certificate_der(first->connection);
        EXPECT_FALSE(certificate.empty());
        EXPECT_EQ(peer_certificate_der(second->connection), certificate);
    }
}

TEST_F(UpstreamTlsTest, SessionIsNotOfferedUnderAnotherName) {
    trust_test_ca();
    for (const auto versions : {TlsVersions::Tls13Only, TlsVersions::Tls12Only}) {
        // The server would take the session back; only the client can refuse to offer it.
        const auto config = server_config("localhost", {}, versions);
        ASSERT_TRUE(connect_and_drain(config, "localhost"));
        const auto other = connect_and_drain(config, "other.test");
        ASSERT_FALSE(other);
        EXPECT_NE(other.error().message().find("hostname mismatch"), std::string::npos)
            << other.error().message();
        ASSERT_TRUE(connect_and_drain(config, "localhost"));
    }
}

TEST_F(UpstreamTlsTest, FailedVerificationIsNeverResumedIntoSuccess) {
    for (const auto versions : {TlsVersions::Tls13Only, TlsVersions::Tls12Only}) {
        const auto config = server_config("localhost", {}, versions);
        {
            // A store without the test CA: every handshake fails, none leaves a session behind.
            ScopedEnv bundle("SSL_CERT_FILE", (dir_.path() / "missing.pem").string());
            ScopedEnv hashed("SSL_CERT_DIR", (dir_.path() / "no-certs").string());
            for (int i = 0; i < 2; ++i) {
                const auto refused = connect_and_drain(config, "localhost");
                ASSERT_FALSE(refused);
                EXPECT_NE(refused.error().message().find("certificate verify failed"), std::string::npos)
                    << refused.error().message();
            }
        }
        // A session made under another trust store is not offered under this one either way round.
        trust_test_ca();
        const auto trusted = connect_and_drain(config, "localhost");
        ASSERT_TRUE(trusted);
        EXPECT_FALSE(SSL_session_reused(trusted->connection.native_handle()));
        bundle_.reset();
        hashed_.reset();
        ScopedEnv bundle("SSL_CERT_FILE", (dir_.path() / "missing.pem").string());
        ScopedEnv hashed("SSL_CERT_DIR", (dir_.path() / "no-certs").string());
        EXPECT_FALSE(connect_and_drain(config, "localhost"));
    }
}

}  // namespace
}  // namespace kestrow::net
