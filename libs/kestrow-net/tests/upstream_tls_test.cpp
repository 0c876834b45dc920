#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>

#include "kestrow/crypto/cert_util.hpp"
#include "kestrow/crypto/domain_cert.hpp"
#include "kestrow/net/mitm_handshaker.hpp"
#include "kestrow/net/tls_server.hpp"
#include "test_support.hpp"

namespace kestrow::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing::ScopedEnv;
using testing::TempDir;

// How the test upstream behaves on its one connection.
enum class UpstreamMode { Tls, CloseAtOnce, Silent };

class UpstreamTlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto ca = crypto::RootCA::generate();
        ASSERT_TRUE(ca);
        ca_ = *ca;
        ca_file_ = dir_.path() / "test-ca.pem";
        testing::write_file(ca_file_, ca_.cert_pem);
        std::filesystem::create_directories(dir_.path() / "no-certs");
        acceptor_.emplace(io_.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    }

    std::shared_ptr<const TlsServerConfig> server_config(const std::string& name,
                                                         std::vector<std::string> alpn) {
        const auto leaf = crypto::generate_domain_cert(ca_, name, std::nullopt);
        EXPECT_TRUE(leaf);
        auto cert = crypto::CertUtil::parse_certificate_pem(leaf->cert_pem);
        auto key = crypto::CertUtil::parse_private_key_pem(leaf->key_pem);
        auto config = TlsServerConfigBuilder()
                          .with_cert_chain({*cert})
                          .with_private_key(*key)
                          .with_alpn_protocols(alpn)
                          .build();
        EXPECT_TRUE(config);
        return *config;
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

    TempDir dir_;
    testing::IoThread io_;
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

}  // namespace
}  // namespace kestrow::net
