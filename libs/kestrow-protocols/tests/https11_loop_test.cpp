#include "pipeline_test_support.hpp"

#include "kestrow/protocols/engines/http1/engine/request_road.hpp"
#include "kestrow/protocols/engines/http1/parser.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>

#include <cstdlib>

namespace kestrow::protocols::http1::testing {
namespace {

namespace engine = http1::engine;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

// A TLS origin on loopback with a throwaway certificate for "localhost", made trusted for the
// upstream handshake through SSL_CERT_FILE. Counts the connections it accepts.
class TlsOrigin {
  public:
    explicit TlsOrigin(asio::io_context& io)
        : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          ctx_(ssl::context::tls_server) {
        const auto key = dir_.path() / "key.pem";
        const auto cert = dir_.path() / "cert.pem";
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost "
            "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -days 1 -keyout '" +
            key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
        ready_ = std::system(command.c_str()) == 0;
        if (!ready_)
            return;
        ctx_.use_certificate_chain_file(cert.string());
        ctx_.use_private_key_file(key.string(), ssl::context::pem);
        if (const char* previous = std::getenv("SSL_CERT_FILE"))
            previous_cert_file_ = previous;
        ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
    }

    ~TlsOrigin() {
        if (!ready_)
            return;
        if (previous_cert_file_)
            ::setenv("SSL_CERT_FILE", previous_cert_file_->c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
    }
    TlsOrigin(const TlsOrigin&) = delete;
    TlsOrigin& operator=(const TlsOrigin&) = delete;

    bool ready() const { return ready_; }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    asio::awaitable<void> serve() {
        for (;;) {
            auto [error, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (error)
                co_return;
            ++accepted;
            asio::co_spawn(acceptor_.get_executor(), answer(std::move(socket)), asio::detached);
        }
    }

    int accepted = 0;
    std::vector<std::string> targets;

  private:
    asio::awaitable<void> answer(tcp::socket socket) {
        ssl::stream<tcp::socket> stream(std::move(socket), ctx_);
        auto [error] =
            co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
        if (error)
            co_return;
        ReadBuffer buffer;
        for (;;) {
            auto head = co_await Http1Parser::parse_request_headers_only_with_buffer(stream, buffer);
            if (!head)
                co_return;
            targets.push_back(head->uri);
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            auto [written, n] =
                co_await asio::async_write(stream, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
            (void)n;
            if (written)
                co_return;
        }
    }

    TempDir dir_;
    tcp::acceptor acceptor_;
    ssl::context ctx_;
    bool ready_ = false;
    std::optional<std::string> previous_cert_file_;
};

struct LoopFixture {
    asio::io_context io;
    std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
    engine::HandleConnectionRuleContext rules;
    engine::HandleConnectionMiddleContext middle;
    TempDir dir;
    SocketPair pair = make_socket_pair(io);

    LoopFixture() {
        middle.hooks = hooks;
        middle.body_dir = std::make_shared<const std::filesystem::path>(dir.path());
    }

    // The decrypted client side stands in as a plain stream: the loop only sees the adapter.
    engine::Https11Entry entry() {
        engine::Https11Entry e{net::TlsStreamAdapter(std::move(pair.server)),
                               {},
                               {},
                               net::AlpnResult::Http11,
                               5,
                               "localhost",
                               "CON1",
                               "SES-CONNECT"};
        return e;
    }
};

// Sends each request and reads its answer, then closes.
asio::awaitable<void> drive_client(tcp::socket& client, std::vector<std::string> requests,
                                   std::vector<std::uint16_t>& statuses) {
    ReadBuffer buffer;
    for (const auto& request : requests) {
        co_await asio::async_write(client, asio::buffer(request), asio::use_awaitable);
        auto response = co_await Http1Parser::parse_response_with_timing(client, buffer,
                                                                         std::chrono::steady_clock::now());
        if (!response)
            break;
        statuses.push_back(response->response.status);
    }
    boost::system::error_code ignored;
    client.shutdown(tcp::socket::shutdown_send, ignored);
}

TEST(Https11Loop, TwoRequestsShareOneUpstreamConnection) {
    LoopFixture f;
    TlsOrigin origin(f.io);
    if (!origin.ready())
        GTEST_SKIP() << "openssl tool not available";
    asio::co_spawn(f.io, origin.serve(), asio::detached);
    const std::string host = "localhost:" + std::to_string(origin.port());
    std::vector<std::uint16_t> statuses;
    asio::co_spawn(f.io,
                   drive_client(f.pair.client,
                                {"GET /one HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
                                 "GET /two HTTP/1.1\r\nHost: " + host + "\r\n\r\n"},
                                statuses),
                   asio::detached);

    auto sessions = run(f.io, engine::handle_https11(f.entry(), f.rules, f.middle));
    ASSERT_TRUE(sessions.has_value()) << sessions.error().to_string();
    EXPECT_EQ(sessions->size(), 2u);
    EXPECT_EQ(statuses, (std::vector<std::uint16_t>{200, 200}));
    EXPECT_EQ(origin.accepted, 1);
    EXPECT_EQ(origin.targets, (std::vector<std::string>{"/one", "/two"}));
    ASSERT_EQ(f.hooks->started.size(), 2u);
    EXPECT_EQ(f.hooks->started[0].protocol, "HTTPS");
    EXPECT_EQ(f.hooks->started[0].parent_session_id, "SES-CONNECT");
    EXPECT_EQ(f.hooks->started[0].url, "https://" + host + "/one");
}

TEST(Https11Loop, RefusedHeadsEndWithoutSessionOrAnswer) {
    struct Row {
        std::string_view name;
        std::string request;
        std::string_view error;
    };
    const Row rows[] = {
        {"connect", "connect example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n\r\n",
         "CONNECT method not supported over TLS connection"},
        {"no host", "GET / HTTP/1.1\r\n\r\n", "缺少 Host 头"},
    };
    for (const auto& row : rows) {
        LoopFixture f;
        std::vector<std::uint16_t> statuses;
        asio::co_spawn(f.io, drive_client(f.pair.client, {row.request}, statuses), asio::detached);
        auto sessions = run(f.io, engine::handle_https11(f.entry(), f.rules, f.middle));
        ASSERT_FALSE(sessions.has_value()) << row.name;
        EXPECT_NE(sessions.error().to_string().find(row.error), std::string::npos) << row.name;
        EXPECT_TRUE(f.hooks->started.empty()) << row.name;
    }
}

}  // namespace
}  // namespace kestrow::protocols::http1::testing
