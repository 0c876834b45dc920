#include "pipeline_test_support.hpp"

#include "kestrow/protocols/engines/http1/parser.hpp"
#include "kestrow/protocols/engines/http1_entry/request_road.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>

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
            asio::co_spawn(acceptor_.get_executor(), answer(std::move(socket), accepted == 1),
                           asio::detached);
        }
    }

    int accepted = 0;
    std::vector<std::string> targets;
    // The first connection answers this many requests, then closes (with close_notify) on reading
    // the next one without answering it, as an origin ending an idle kept connection does.
    std::optional<int> first_connection_answers;
    int answered_on_first = 0;

  private:
    asio::awaitable<void> answer(tcp::socket socket, bool first) {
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
            if (first && first_connection_answers && answered_on_first == *first_connection_answers) {
                co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
                co_return;
            }
            if (first)
                ++answered_on_first;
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
    shared::ConnectionRuleSettings rules;
    shared::ConnectionHooksContext middle;
    TempDir dir;
    SocketPair pair = make_socket_pair(io);

    LoopFixture() {
        middle.hooks = hooks;
        middle.body_dir = std::make_shared<const std::filesystem::path>(dir.path());
    }

    // The decrypted client side stands in as a plain stream: the loop only sees the adapter.
    engine::Https11Entry entry() {
        engine::Https11Entry e{net::AnyByteStream(std::move(pair.server)),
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

std::string get_head(std::string_view path, std::string_view host) {
    return fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n\r\n", path, host);
}

// What the loop and the client saw when `requests` went through the loop one after another.
struct LoopRun {
    utils::Result<shared::CompletedSessions> sessions;
    std::vector<std::uint16_t> statuses;
};

LoopRun run_requests(LoopFixture& f, std::vector<std::string> requests) {
    LoopRun out{shared::CompletedSessions{}, {}};
    asio::co_spawn(f.io, drive_client(f.pair.client, std::move(requests), out.statuses), asio::detached);
    out.sessions = run(f.io, engine::handle_https11(f.entry(), f.rules, f.middle));
    return out;
}

TEST(Https11Loop, TwoRequestsShareOneUpstreamConnection) {
    LoopFixture f;
    TlsOrigin origin(f.io);
    if (!origin.ready())
        GTEST_SKIP() << "openssl tool not available";
    asio::co_spawn(f.io, origin.serve(), asio::detached);
    const std::string host = "localhost:" + std::to_string(origin.port());

    auto ran = run_requests(f, {get_head("/one", host), get_head("/two", host)});
    ASSERT_TRUE(ran.sessions.has_value()) << ran.sessions.error().to_string();
    EXPECT_EQ(ran.sessions->size(), 2u);
    EXPECT_EQ(ran.statuses, (std::vector<std::uint16_t>{200, 200}));
    EXPECT_EQ(origin.accepted, 1);
    EXPECT_EQ(origin.targets, (std::vector<std::string>{"/one", "/two"}));
    ASSERT_EQ(f.hooks->started.size(), 2u);
    EXPECT_EQ(f.hooks->started[0].protocol, "HTTPS");
    EXPECT_EQ(f.hooks->started[0].parent_session_id, "SES-CONNECT");
    EXPECT_EQ(f.hooks->started[0].url, "https://" + host + "/one");
}

std::size_t tls_reports(const RecordingHooks& hooks) {
    return static_cast<std::size_t>(
        std::count_if(hooks.calls.begin(), hooks.calls.end(),
                      [](const std::string& call) { return call.starts_with("tls:"); }));
}

TEST(Https11Loop, StaleKeptUpstreamIsRetriedOnceOnAFreshConnection) {
    struct Row {
        std::string_view name;
        // Actions of a rule on every request; a response rule makes the answer awaited whole.
        std::string_view actions;
    };
    const Row rows[] = {
        {"streamed", ""},
        {"buffered",
         R"([{"type":"modify_response","operations":[{"type":"set_response_headers","entries":[{"key":"X-Marked","value":"1"}]}]}])"},
    };
    for (const auto& row : rows) {
        LoopFixture f;
        if (!row.actions.empty())
            f.rules.rule_engine = engine_with_rule(std::string(row.actions));
        TlsOrigin origin(f.io);
        if (!origin.ready())
            GTEST_SKIP() << "openssl tool not available";
        origin.first_connection_answers = 1;
        asio::co_spawn(f.io, origin.serve(), asio::detached);
        const std::string host = "localhost:" + std::to_string(origin.port());

        auto ran = run_requests(f, {get_head("/one", host), get_head("/two", host)});
        ASSERT_TRUE(ran.sessions.has_value()) << row.name << ": " << ran.sessions.error().to_string();
        EXPECT_EQ(ran.statuses, (std::vector<std::uint16_t>{200, 200})) << row.name;
        EXPECT_EQ(origin.accepted, 2) << row.name;
        EXPECT_EQ(origin.targets, (std::vector<std::string>{"/one", "/two", "/two"})) << row.name;
        // Each request is recorded once, the retried one with the answer of the fresh connection.
        EXPECT_EQ(ran.sessions->size(), 2u) << row.name;
        ASSERT_EQ(f.hooks->finals.size(), 2u) << row.name;
        for (const auto& [id, final] : f.hooks->finals) {
            EXPECT_EQ(final.status_code, std::optional<std::uint16_t>(200)) << row.name << " " << id;
            EXPECT_EQ(final.error, std::optional<bool>(false)) << row.name << " " << id;
        }
        // Each new upstream connection, the retry's fresh one too, reports its TLS facts to the request
        // that opened it and to the tunnel's session.
        EXPECT_EQ(tls_reports(*f.hooks), 4u) << row.name;
    }
}

TEST(Https11Loop, KeptUpstreamIsNotReusedForAnotherRoute) {
    LoopFixture f;
    TlsOrigin origin(f.io);
    if (!origin.ready())
        GTEST_SKIP() << "openssl tool not available";
    asio::co_spawn(f.io, origin.serve(), asio::detached);
    const std::string port = std::to_string(origin.port());

    auto ran = run_requests(f, {get_head("/one", "localhost:" + port), get_head("/two", "127.0.0.1:" + port),
                                get_head("/three", "127.0.0.1:" + port)});
    ASSERT_TRUE(ran.sessions.has_value()) << ran.sessions.error().to_string();
    EXPECT_EQ(ran.statuses, (std::vector<std::uint16_t>{200, 200, 200}));
    // The second request changed the route: a new connection, kept for the third.
    EXPECT_EQ(origin.accepted, 2);
    EXPECT_EQ(origin.targets, (std::vector<std::string>{"/one", "/two", "/three"}));
    EXPECT_EQ(ran.sessions->size(), 3u);
    // Each of the two upstream connections reports its TLS facts to the request that opened it and to
    // the tunnel's session; the third request reuses the second connection and reports nothing.
    EXPECT_EQ(tls_reports(*f.hooks), 4u);
}

TEST(Https11Loop, ShortHeadLimitEndsAnIdleClient) {
    LoopFixture f;
    engine::Https11Settings settings;
    settings.head_read_limit = std::chrono::milliseconds(50);
    auto sessions = run(f.io, engine::handle_https11(f.entry(), f.rules, f.middle, settings));
    ASSERT_TRUE(sessions.has_value()) << sessions.error().to_string();
    EXPECT_EQ(sessions->size(), 0u);
    EXPECT_TRUE(f.hooks->started.empty());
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
        auto ran = run_requests(f, {row.request});
        ASSERT_FALSE(ran.sessions.has_value()) << row.name;
        EXPECT_NE(ran.sessions.error().to_string().find(row.error), std::string::npos) << row.name;
        EXPECT_TRUE(f.hooks->started.empty()) << row.name;
    }
}

}  // namespace
}  // namespace kestrow::protocols::http1::testing
