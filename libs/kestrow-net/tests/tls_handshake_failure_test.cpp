#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <future>

#include "kestrow/net/mitm_handshaker.hpp"
#include "kestrow/net/tls_server.hpp"
#include "tls_error_text.hpp"
#include "tls_test_support.hpp"

namespace kestrow::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Cause = utils::HttpError::IoCause;

// How the client of one test connection behaves towards the TLS server.
using HandshakeClient = std::function<void(tcp::socket&)>;

// A client that checks the server's certificate against roots it does not hold.
void distrusting_client(tcp::socket& socket) {
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<tcp::socket&> tls(socket, context);
    SSL_set_tlsext_host_name(tls.native_handle(), "example.test");
    boost::system::error_code refused;
    tls.handshake(asio::ssl::stream_base::client, refused);
    EXPECT_TRUE(refused);
}

// A client that sends half a record header, then goes away.
void leaving_client(tcp::socket& socket) {
    asio::write(socket, asio::buffer(std::string("\x16\x03\x01", 3)));
    socket.close();
}

// A client that goes away before saying anything.
void silent_leaving_client(tcp::socket& socket) {
    socket.close();
}

// A client that speaks plain HTTP to the TLS port.
void plain_http_client(tcp::socket& socket) {
    asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: example.test\r\n\r\n")));
    std::array<char, 256> sink{};
    boost::system::error_code ended;
    while (!ended)
        socket.read_some(asio::buffer(sink), ended);
}

struct HandshakeFailureRow {
    std::string_view name;
    HandshakeClient client;
    bool closed_during_handshake;
    bool distrusts_issuer;
    // The error's message, where it is the system's own text rather than the library's.
    std::string_view message;
};

class TlsHandshakeFailureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto ca = crypto::RootCA::generate();
        ASSERT_TRUE(ca);
        ca_ = *ca;
        acceptor_.emplace(io_.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    }

    // The server's side of one connection whose client behaves as `client` does.
    utils::HttpError accept_failure(const HandshakeClient& client) {
        auto config = net_testing::leaf_server_config(ca_, "example.test", {"http/1.1"});
        auto accepted = asio::co_spawn(io_.io(), serve(std::move(config)), asio::use_future);
        {
            asio::io_context client_io;
            tcp::socket socket(client_io);
            socket.connect(acceptor_->local_endpoint());
            client(socket);
        }
        auto outcome = accepted.get();
        EXPECT_FALSE(outcome.has_value());
        return outcome ? utils::HttpError::Other("handshake succeeded") : outcome.error();
    }

    asio::awaitable<utils::Result<TlsConnection>> serve(std::shared_ptr<const TlsServerConfig> config) {
        auto socket = co_await acceptor_->async_accept(asio::use_awaitable);
        co_return co_await TlsServer::accept(std::move(config), std::move(socket));
    }

    crypto::RootCA ca_;
    net_testing::IoThread io_;
    std::optional<tcp::acceptor> acceptor_;
};

TEST_F(TlsHandshakeFailureTest, AFailedHandshakeIsClassifiedByWhatTheClientDid) {
    const std::vector<HandshakeFailureRow> rows{
        {"distrusting client", distrusting_client, false, true, ""},
        {"client leaving mid record", leaving_client, true, false,
         "Client TLS handshake failed: tls handshake eof"},
        {"client leaving at once", silent_leaving_client, true, false,
         "Client TLS handshake failed: tls handshake eof"},
        {"plain http client", plain_http_client, false, false, ""},
    };
    for (const auto& row : rows) {
        const auto error = accept_failure(row.client);
        EXPECT_EQ(error.kind(), utils::HttpError::Kind::TlsHandshakeFailed) << row.name << ": " << error;
        EXPECT_EQ(detail::closed_during_handshake(error.io_cause()), row.closed_during_handshake)
            << row.name << ": " << error;
        EXPECT_EQ(detail::distrusts_certificate_issuer(error.io_cause()), row.distrusts_issuer)
            << row.name << ": " << error;
        EXPECT_EQ(detail::refuses_certificate(error.io_cause()), row.distrusts_issuer)
            << row.name << ": " << error;
        EXPECT_TRUE(error.message().starts_with("Client TLS handshake failed: "))
            << row.name << ": " << error;
        if (!row.message.empty()) {
            EXPECT_EQ(error.message(), row.message) << row.name;
        }
    }
}

TEST_F(TlsHandshakeFailureTest, TheDistrustingClientsAlertNamesTheUnknownIssuer) {
    const auto error = accept_failure(distrusting_client);
    EXPECT_EQ(error.io_cause(), Cause::TlsUnknownCa) << error;
}

TEST_F(TlsHandshakeFailureTest, AnUpstreamThatClosesDuringTheHandshakeIsAnEarlyClose) {
    auto closing = asio::co_spawn(
        io_.io(),
        [this]() -> asio::awaitable<void> { co_await acceptor_->async_accept(asio::use_awaitable); },
        asio::use_future);
    const auto target = acceptor_->local_endpoint();
    auto handshake = io_.run([](tcp::endpoint to) -> asio::awaitable<utils::Result<UpstreamHandshake>> {
        tcp::socket socket(co_await asio::this_coro::executor);
        co_await socket.async_connect(to, asio::use_awaitable);
        co_return co_await MitmHandshaker::handshake_server(
            std::move(socket), "example.test", "CONUP", std::nullopt, MitmHandshaker::kDefaultHandshakeLimit);
    }(target));
    closing.get();
    ASSERT_FALSE(handshake);
    EXPECT_EQ(handshake.error().kind(), utils::HttpError::Kind::TlsHandshakeFailed);
    EXPECT_TRUE(detail::closed_during_handshake(handshake.error().io_cause())) << handshake.error();
}

}  // namespace
}  // namespace kestrow::net
