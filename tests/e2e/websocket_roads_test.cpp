// WebSocket through the started program: a loopback echo server, and a client that reaches it through
// the proxy port (plain, by absolute URL or by Host) or through a CONNECT tunnel while interception is on
// (wss:// inside TLS, or ws:// sent plain inside the tunnel).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

// Echoes every message back with its kind (text or binary); one thread per connection. Records the
// request line target and Host of each upgrade.
class EchoServer {
  public:
    explicit EchoServer(std::optional<CertificateFiles> tls = std::nullopt)
        : server_([this](tcp::socket socket) { echo(websocket::stream<tcp::socket>(std::move(socket))); },
                  [this](asio::ssl::stream<tcp::socket> stream) {
                      echo(websocket::stream<asio::ssl::stream<tcp::socket>>(std::move(stream)));
                  },
                  std::move(tls)) {}
    std::uint16_t port() const { return server_.port(); }
    std::vector<std::string> upgrades() const {
        const std::lock_guard lock(mutex_);
        return upgrades_;
    }

  private:
    template <class Stream>
    void echo(Stream ws) {
        boost::system::error_code error;
        beast::flat_buffer buffer;
        beast::http::request<beast::http::string_body> upgrade;
        beast::http::read(ws.next_layer(), buffer, upgrade, error);
        if (error)
            return;
        {
            const std::lock_guard lock(mutex_);
            upgrades_.push_back(std::string(upgrade.target()) +
                                " Host=" + std::string(upgrade[beast::http::field::host]));
        }
        ws.accept(upgrade, error);
        if (error)
            return;
        for (;;) {
            beast::flat_buffer message;
            ws.read(message, error);
            if (error)
                return;
            ws.text(ws.got_text());
            ws.write(message.data(), error);
            if (error)
                return;
        }
    }

    mutable std::mutex mutex_;
    std::vector<std::string> upgrades_;
    // Last: destroyed first, so no connection thread outlives the members above.
    LoopbackServer server_;
};

enum class Road : std::uint8_t { AbsoluteForm, HostRouting, InterceptedTunnel, PlainTunnel };

struct EchoOutcome {
    std::string failure;
    std::vector<std::pair<bool, std::string>> replies;  // {was text, payload}
};

const std::vector<std::pair<bool, std::string>> kMessages = {
    {true, "hello through the proxy"},
    {false, std::string("\x00\x01\x02\xff\xfe binary", 12)},
    {true, std::string(70000, 'w')},
    {false, std::string(200000, '\x7f')},
};

template <class Stream>
asio::awaitable<void> exchange(Stream& ws, std::string host, std::string target, EchoOutcome& outcome) {
    co_await ws.async_handshake(host, target, asio::use_awaitable);
    for (const auto& [text, payload] : kMessages) {
        ws.text(text);
        co_await ws.async_write(asio::buffer(payload), asio::use_awaitable);
        beast::flat_buffer reply;
        co_await ws.async_read(reply, asio::use_awaitable);
        outcome.replies.emplace_back(ws.got_text(), beast::buffers_to_string(reply.data()));
    }
    co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
}

asio::awaitable<void> run_client(Road road, std::uint16_t proxy_port, std::uint16_t echo_port,
                                 std::filesystem::path root_certificate, EchoOutcome& outcome) {
    auto executor = co_await asio::this_coro::executor;
    tcp::socket socket(executor);
    const tcp::endpoint proxy(asio::ip::make_address("127.0.0.1"), proxy_port);
    co_await socket.async_connect(proxy, asio::use_awaitable);
    const std::string port = std::to_string(echo_port);
    if (road == Road::AbsoluteForm || road == Road::HostRouting) {
        websocket::stream<tcp::socket> ws(std::move(socket));
        const std::string host = "127.0.0.1:" + port;
        const std::string target = road == Road::AbsoluteForm ? "http://" + host + "/echo" : "/echo";
        co_await exchange(ws, host, target, outcome);
        co_return;
    }
    const std::string authority = "localhost:" + port;
    const std::string connect = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(connect), asio::use_awaitable);
    std::string answer;
    const auto end = co_await asio::async_read_until(socket, asio::dynamic_buffer(answer), "\r\n\r\n",
                                                     asio::use_awaitable);
    if (answer.substr(0, 12) != "HTTP/1.1 200" || answer.size() != end) {
        outcome.failure = "CONNECT answered: " + answer;
        co_return;
    }
    if (road == Road::PlainTunnel) {
        websocket::stream<tcp::socket> ws(std::move(socket));
        co_await exchange(ws, authority, "/echo", outcome);
        co_return;
    }
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.load_verify_file(root_certificate.string());
    context.set_verify_mode(asio::ssl::verify_peer);
    websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(socket), context);
    ws.next_layer().set_verify_callback(asio::ssl::host_name_verification("localhost"));
    SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "localhost");
    co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    co_await exchange(ws, authority, "/echo", outcome);
}

struct WebSocketCase {
    std::string name;
    Road road;
};

void PrintTo(const WebSocketCase& c, std::ostream* out) {
    *out << c.name;
}

class WebSocketThroughProxy : public testing::TestWithParam<WebSocketCase> {};

TEST_P(WebSocketThroughProxy, EchoesTextAndBinaryFramesAndIsRecorded) {
    const Road road = GetParam().road;
    TempHome home;
    std::optional<CertificateFiles> tls;
    std::filesystem::path trusted;
    if (road == Road::InterceptedTunnel)
        tls = make_localhost_certificate(home.path(), "echo");
    if (road == Road::InterceptedTunnel || road == Road::PlainTunnel)
        trusted = home.path() / "trusted.pem";
    EchoServer server(tls);
    Program program(home.path(), true, trusted);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    // The program intercepts only while its own root is trusted, as an installed root would be; it
    // checks the echo server's certificate against the same file.
    if (!trusted.empty()) {
        std::ofstream out(trusted);
        out << read_file(program.root_certificate());
        if (tls)
            out << read_file(tls->certificate);
    }

    EchoOutcome outcome;
    asio::io_context io;
    asio::co_spawn(io, run_client(road, program.port(), server.port(), program.root_certificate(), outcome),
                   [&](std::exception_ptr failure) {
                       if (!failure)
                           return;
                       try {
                           std::rethrow_exception(failure);
                       } catch (const std::exception& error) {
                           outcome.failure = error.what();
                       }
                   });
    io.run_for(std::chrono::seconds(30));
    ASSERT_TRUE(io.stopped()) << "the exchange did not finish in time";
    ASSERT_EQ(outcome.failure, "") << program.log();
    ASSERT_EQ(outcome.replies.size(), kMessages.size());
    for (std::size_t i = 0; i < kMessages.size(); ++i) {
        EXPECT_EQ(outcome.replies[i].first, kMessages[i].first) << i;
        EXPECT_EQ(outcome.replies[i].second, kMessages[i].second) << i;
    }
    const std::string port = std::to_string(server.port());
    ASSERT_EQ(server.upgrades().size(), 1u);
    // The upgrade reaches the server in origin form.
    EXPECT_EQ(server.upgrades().front().substr(0, 11), "/echo Host=") << server.upgrades().front();

    if (road == Road::InterceptedTunnel || road == Road::PlainTunnel) {
        // The upgrade is a child of the tunnel's own session, which keeps its row.
        (void)wait_for_rows(program.database(),
                            "SELECT count(*) FROM sessions WHERE method = 'CONNECT' AND state = 'completed' "
                            "HAVING count(*) > 0");
        const auto rows = wait_for_rows(
            program.database(),
            "SELECT s.url, s.status_code, s.error, coalesce(p.method, '-') FROM sessions s LEFT JOIN "
            "sessions "
            "p ON p.id = s.parent_session_id WHERE s.status_code = 101 AND s.state = 'completed'");
        const std::string scheme = road == Road::InterceptedTunnel ? "https" : "http";
        EXPECT_EQ(rows, scheme + "://localhost:" + port + "/echo|101|0|CONNECT\n") << query(
            program.database(), "SELECT id, parent_session_id, method, url, status_code FROM sessions");
    } else {
        const auto rows = wait_for_rows(
            program.database(),
            "SELECT url, status_code, error, state FROM sessions WHERE status_code = 101 AND state = "
            "'completed'");
        // Sent in origin form or not, the session records the whole URL.
        EXPECT_EQ(rows, "http://127.0.0.1:" + port + "/echo|101|0|completed\n") << program.log();
    }
}

INSTANTIATE_TEST_SUITE_P(WebSocket, WebSocketThroughProxy,
                         testing::Values(WebSocketCase{"AbsoluteForm", Road::AbsoluteForm},
                                         WebSocketCase{"HostRouting", Road::HostRouting},
                                         WebSocketCase{"InterceptedTunnel", Road::InterceptedTunnel},
                                         WebSocketCase{"PlainTunnel", Road::PlainTunnel}),
                         [](const testing::TestParamInfo<WebSocketCase>& case_info) {
                             return case_info.param.name;
                         });

}  // namespace
