#include "http1_test_support.hpp"

#include "kestrow/protocols/engines/http1/body_relay.hpp"
#include "kestrow/protocols/engines/http1/head_writer.hpp"
#include "kestrow/protocols/engines/http1/parser.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrow::protocols::http1 {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using testing::run;
using testing::TempDir;
using testing::text_of;

// A TLS connection over loopback: a throwaway self-signed certificate made with the openssl tool.
class TlsPair {
  public:
    explicit TlsPair(asio::io_context& io)
        : server_ctx_(ssl::context::tls_server), client_ctx_(ssl::context::tls_client) {
        const auto key = dir_.path() / "key.pem";
        const auto cert = dir_.path() / "cert.pem";
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-subj /CN=localhost -days 1 -keyout '" +
            key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
        ready_ = std::system(command.c_str()) == 0;
        if (!ready_)
            return;
        server_ctx_.use_certificate_chain_file(cert.string());
        server_ctx_.use_private_key_file(key.string(), ssl::context::pem);
        client_ctx_.set_verify_mode(ssl::verify_none);
        auto sockets = testing::make_socket_pair(io);
        client_.emplace(std::move(sockets.client), client_ctx_);
        server_.emplace(std::move(sockets.server), server_ctx_);
        asio::co_spawn(io, server_->async_handshake(ssl::stream_base::server, asio::use_awaitable),
                       asio::detached);
        run(io, [this]() -> asio::awaitable<bool> {
            co_await client_->async_handshake(ssl::stream_base::client, asio::use_awaitable);
            co_return true;
        }());
        io.restart();
        io.run();  // let the server side finish its handshake
    }

    bool ready() const { return ready_; }
    ssl::stream<asio::ip::tcp::socket>& client() { return *client_; }
    ssl::stream<asio::ip::tcp::socket>& server() { return *server_; }

  private:
    TempDir dir_;
    bool ready_ = false;
    ssl::context server_ctx_;
    ssl::context client_ctx_;
    std::optional<ssl::stream<asio::ip::tcp::socket>> client_;
    std::optional<ssl::stream<asio::ip::tcp::socket>> server_;
};

TEST(TlsStreams, ResponseReadAndHeadWrittenOverTls) {
    asio::io_context io;
    TlsPair tls(io);
    if (!tls.ready())
        GTEST_SKIP() << "openssl tool not available";

    NoWriteLimit limiter;
    Http1Response response;
    response.status = 200;
    response.reason = "OK";
    response.headers.insert("Transfer-Encoding", "chunked");
    // A named closure: the coroutine refers to its captures, so it must outlive the run.
    const auto serve = [&]() -> asio::awaitable<void> {
        auto head = co_await write_response_head_with_limiter(tls.server(), limiter, response);
        EXPECT_TRUE(head);
        const std::string body = "4\r\nwiki\r\n0\r\n\r\n";
        co_await asio::async_write(tls.server(), asio::buffer(body), asio::use_awaitable);
    };
    asio::co_spawn(io, serve(), asio::detached);

    ReadBuffer buffer;
    const auto r = run(
        io, Http1Parser::parse_response_with_timing(tls.client(), buffer, std::chrono::steady_clock::now()));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(text_of(*r->response.body), "wiki");
    EXPECT_TRUE(r->connection_reusable);
}

TEST(TlsStreams, CloseWithoutCloseNotifyBeforeHeadIsUpstreamClosed) {
    asio::io_context io;
    TlsPair tls(io);
    if (!tls.ready())
        GTEST_SKIP() << "openssl tool not available";

    // A named closure: the coroutine refers to its captures, so it must outlive the run.
    const auto serve = [&]() -> asio::awaitable<void> {
        const std::string partial = "HTTP/1.1 200 OK\r\n";
        co_await asio::async_write(tls.server(), asio::buffer(partial), asio::use_awaitable);
        tls.server().lowest_layer().close();  // no close_notify
    };
    asio::co_spawn(io, serve(), asio::detached);

    ReadBuffer buffer;
    const auto r = run(
        io, Http1Parser::parse_response_with_timing(tls.client(), buffer, std::chrono::steady_clock::now()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "Invalid HTTP response: Upstream closed before response headers complete");
}

TEST(TlsStreams, RequestBodyRelayedFromTlsToTcp) {
    asio::io_context io;
    TlsPair tls(io);
    if (!tls.ready())
        GTEST_SKIP() << "openssl tool not available";
    auto plain = testing::make_socket_pair(io);

    // A named closure: the coroutine refers to its captures, so it must outlive the run.
    const auto serve = [&]() -> asio::awaitable<void> {
        const std::string request = "POST /u HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello world";
        co_await asio::async_write(tls.server(), asio::buffer(request), asio::use_awaitable);
    };
    asio::co_spawn(io, serve(), asio::detached);

    ReadBuffer buffer;
    const auto request = run(io, Http1Parser::parse_request_headers_only_with_buffer(tls.client(), buffer));
    ASSERT_TRUE(request) << request.error().to_string();
    NoWriteLimit limiter;
    const auto relayed = run(io, stream_http_body(request_body_framing(*request), tls.client(), plain.client,
                                                  buffer, limiter, nullptr, nullptr));
    ASSERT_TRUE(relayed) << relayed.error().to_string();
    EXPECT_EQ(*relayed, 11u);
    std::string received(11, '\0');
    asio::read(plain.server, asio::buffer(received));
    EXPECT_EQ(received, "hello world");
}

}  // namespace
}  // namespace kestrow::protocols::http1
