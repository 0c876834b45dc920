#include "kestrow/core/listening_endpoint.hpp"
#include "pipeline_test_support.hpp"

#include "kestrow/core/config_store/config_store_globals.hpp"
#include "kestrow/core/proxy_context.hpp"
#include "kestrow/crypto/certificate_manager.hpp"
#include "kestrow/net/own_listener.hpp"
#include "kestrow/protocols/engines/http1_entry/handlers/download_rootca.hpp"
#include "kestrow/protocols/engines/http1_entry/http1_engine.hpp"
#include "kestrow/protocols/engines/https/https_engine.hpp"
#include "kestrow/rules/bypass/bypass_matcher.hpp"
#include "kestrow/utils/with_timeout.hpp"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>

namespace kestrow::protocols::http1::engine {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing::echo_once;
using testing::LogCapture;
using testing::make_socket_pair;
using testing::read_to_end;
using testing::run;
using testing::TempDir;

rules::bypass::BypassMode bypass_exact(std::string host) {
    rules::bypass::BypassMode mode;
    mode.kind =
        rules::bypass::BypassMode::Blacklist{{{rules::bypass::DomainPattern::Kind::Exact, std::move(host)}}};
    return mode;
}

// An origin on loopback that serves one connection with `serve`.
struct EntryOrigin {
    explicit EntryOrigin(asio::io_context& io)
        : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
    tcp::acceptor acceptor;
};

class EntryEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        crypto::CertificateManagerOptions options;
        options.cert_dir = certs_.path();
        auto created = crypto::CertificateManager::create(std::move(options));
        ASSERT_TRUE(created) << created.error().to_string();
        certificates_ = *created;
    }

    core::ProxyContext context_for(tcp::socket server_side, rules::bypass::BypassMode bypass = {}) {
        core::ConnectionContext connection;
        connection.connection_id = "CONtest";
        connection.client_addr = server_side.remote_endpoint();
        connection.stream.emplace(std::move(server_side));
        connection.cert_manager = certificates_;
        connection.mitm_enabled = false;
        core::RoutingContext routing;
        routing.bypass_matcher = std::make_shared<rules::bypass::BypassMatcher>(std::move(bypass));
        routing.downstream_matcher = std::make_shared<rules::bypass::BypassMatcher>();
        routing.rate_limits = rate_limits_;
        core::HooksContext hooks_context;
        hooks_context.hooks = hooks_;
        hooks_context.body_dir = std::make_shared<const std::filesystem::path>(bodies_.path());
        return core::ProxyContext(core::TimingContext{}, std::move(connection), std::move(routing),
                                  std::move(hooks_context));
    }

    // Runs the handler on the server side while `client` drives the other end.
    // `first_byte_at`: when the protocol detection saw the client's first byte.
    utils::Result<shared::CompletedSessions> serve(
        tcp::socket server_side, rules::bypass::BypassMode bypass,
        std::function<asio::awaitable<void>()> client, Http1EngineSettings settings = {},
        std::optional<std::chrono::steady_clock::time_point> first_byte_at = std::nullopt) {
        bool client_done = false;
        asio::co_spawn(io_, std::move(client), [&](std::exception_ptr) { client_done = true; });
        auto context = context_for(std::move(server_side), std::move(bypass));
        context.connection.first_byte_at = first_byte_at;
        auto result = run(io_, Http1Engine::handle_entry(std::move(context), settings));
        // The handler may finish first; let the client read what it was sent.
        io_.restart();
        while (!client_done && io_.run_one() > 0) {
        }
        return result;
    }

    struct BypassedExchange {
        utils::Result<shared::CompletedSessions> result;
        std::string origin_saw;
        std::string answer;
    };

    // A POST to a bypassed origin on loopback, answered "ok" by the origin.
    BypassedExchange bypassed_post_exchange() {
        auto pair = make_socket_pair(io_);
        EntryOrigin origin(io_);
        std::string origin_saw;
        asio::co_spawn(
            io_,
            [&]() -> asio::awaitable<void> {
                auto socket = co_await origin.acceptor.async_accept(asio::use_awaitable);
                asio::streambuf head;
                co_await asio::async_read_until(socket, head, "\r\n\r\nbody", asio::use_awaitable);
                origin_saw.assign(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
                co_await asio::async_write(
                    socket, asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")),
                    asio::use_awaitable);
                socket.shutdown(tcp::socket::shutdown_send);
            },
            asio::detached);
        std::string answer;
        auto result =
            serve(std::move(pair.server), bypass_exact("127.0.0.1"), [&]() -> asio::awaitable<void> {
                const std::string request = fmt::format(
                    "POST http://127.0.0.1:{0}/x?y=1 HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nProxy-Connection: "
                    "keep-alive\r\n"
                    "Content-Length: 4\r\nConnection: close\r\n\r\nbody",
                    origin.port());
                co_await asio::async_write(pair.client, asio::buffer(request), asio::use_awaitable);
                pair.client.shutdown(tcp::socket::shutdown_send);
                answer = co_await read_to_end(pair.client);
            });
        return BypassedExchange{std::move(result), std::move(origin_saw), std::move(answer)};
    }

    asio::io_context io_;
    rules::forward_config::RateLimitStoreConfig rate_limits_;
    TempDir certs_;
    TempDir bodies_;
    std::shared_ptr<crypto::CertificateManager> certificates_;
    std::shared_ptr<testing::RecordingHooks> hooks_ = std::make_shared<testing::RecordingHooks>();
};

TEST(DownloadTarget, MatchesOnlyTheDownloadPaths) {
    const std::pair<const char*, bool> rows[] = {
        {"/ssl", true},   {"/ssl?x=1", true}, {"/ssl/ca.crt", true},           {"/SSL", false},
        {"/ssl2", false}, {"/sslx", false},   {"http://127.0.0.1/ssl", false}, {"/", false},
    };
    for (const auto& [target, expected] : rows)
        EXPECT_EQ(handlers::download_rootca::is_download_target(target), expected) << target;
    EXPECT_EQ(handlers::download_rootca::attachment_file_name(""), "Kestrow-RootCA-.crt");
}

TEST_F(EntryEngine, MissingStreamIsAnInternalError) {
    auto pair = make_socket_pair(io_);
    auto context = context_for(std::move(pair.server));
    context.connection.stream.reset();
    const auto result = run(io_, Http1Engine::handle_entry(std::move(context)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Internal error: TCP stream missing in ProxyContext");
}

TEST_F(EntryEngine, ServesTheRootCertificateAndCloses) {
    auto pair = make_socket_pair(io_);
    std::string answer;
    const auto result = serve(std::move(pair.server), {}, [&]() -> asio::awaitable<void> {
        const std::string request =
            "POST /ssl?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8800\r\nConnection: keep-alive\r\n\r\n";
        co_await asio::async_write(pair.client, asio::buffer(request), asio::use_awaitable);
        answer = co_await read_to_end(pair.client);
    });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    const std::string pem = certificates_->get_root_ca_pem();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\nContent-Type: application/x-x509-ca-cert\r\n"))
        << answer;
    EXPECT_NE(answer.find("Content-Disposition: attachment; filename=\"Kestrow-RootCA-"), std::string::npos);
    EXPECT_NE(answer.find(fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", pem.size())),
              std::string::npos);
    EXPECT_TRUE(answer.ends_with(pem));
    EXPECT_TRUE(hooks_->started.empty());
}

TEST_F(EntryEngine, SilentClientIsDroppedAfterTheHeadLimit) {
    auto pair = make_socket_pair(io_);
    Http1EngineSettings settings;
    settings.head_read_limit = std::chrono::milliseconds(30);
    std::string answer;
    const auto result = serve(
        std::move(pair.server), {},
        [&]() -> asio::awaitable<void> { answer = co_await read_to_end(pair.client); }, settings);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(answer, "");
}

TEST_F(EntryEngine, TheFirstHeadIsTimedFromTheConnectionsFirstByte) {
    auto pair = make_socket_pair(io_);
    Http1EngineSettings settings;
    settings.head_read_limit = std::chrono::hours(1);
    // The detection of the protocol already waited the whole limit for a head that trickles in.
    const auto first_byte_at = std::chrono::steady_clock::now() - settings.head_read_limit;
    bool closed = false;
    const auto result = serve(
        std::move(pair.server), {},
        [&]() -> asio::awaitable<void> {
            co_await asio::async_write(pair.client, asio::buffer(std::string("GET / HTTP/1.1\r\n")),
                                       asio::use_awaitable);
            // A proxy that still waits for the rest of the head fails the test instead of hanging it.
            const auto answer =
                co_await utils::with_timeout(read_to_end(pair.client), std::chrono::seconds(10));
            closed = answer.has_value() && answer->empty();
            pair.client.close();
        },
        settings, first_byte_at);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    EXPECT_TRUE(closed) << "the connection is closed once its first byte is older than the head limit";
}

TEST_F(EntryEngine, OverlongRequestLineIsAnsweredAndClosed) {
    auto pair = make_socket_pair(io_);
    std::string answer;
    const auto result = serve(std::move(pair.server), {}, [&]() -> asio::awaitable<void> {
        const std::string request(9000, 'A');
        co_await asio::async_write(pair.client, asio::buffer(request), asio::use_awaitable);
        answer = co_await read_to_end(pair.client);
    });
    ASSERT_TRUE(result);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 414 URI Too Long\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("Invalid HTTP request: Headers exceed maximum size\n")) << answer;
}

TEST_F(EntryEngine, BlindTunnelRelaysAndRecordsOneSession) {
    auto pair = make_socket_pair(io_);
    EntryOrigin origin(io_);
    asio::co_spawn(io_, echo_once(origin.acceptor), asio::detached);
    const std::string target = fmt::format("127.0.0.1:{}", origin.port());
    std::string answer;
    const auto result = serve(std::move(pair.server), {}, [&]() -> asio::awaitable<void> {
        const std::string request = fmt::format("connect {} HTTP/1.1\r\nHost: {}\r\n\r\n", target, target);
        co_await asio::async_write(pair.client, asio::buffer(request), asio::use_awaitable);
        std::string head(39, '\0');
        co_await asio::async_read(pair.client, asio::buffer(head), asio::use_awaitable);
        co_await asio::async_write(pair.client, asio::buffer(std::string("ping")), asio::use_awaitable);
        std::string echoed(4, '\0');
        co_await asio::async_read(pair.client, asio::buffer(echoed), asio::use_awaitable);
        pair.client.shutdown(tcp::socket::shutdown_send);
        answer = head + echoed + co_await read_to_end(pair.client);
    });
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(answer, "HTTP/1.1 200 Connection Established\r\n\r\nping");
    ASSERT_EQ(result->size(), 1u);
    ASSERT_EQ(hooks_->started.size(), 1u);
    EXPECT_EQ(hooks_->started[0].protocol, "CONNECT");
    EXPECT_EQ(hooks_->started[0].method, "CONNECT");
    EXPECT_EQ(hooks_->started[0].url, "https://" + target);
    EXPECT_EQ(hooks_->started[0].phase, core::SessionPhase::ConnectTunnel);
    ASSERT_EQ(hooks_->finals.size(), 1u);
    EXPECT_EQ(hooks_->finals[0].second.status_code, 200);
    EXPECT_EQ(hooks_->finals[0].second.error, false);
    ASSERT_EQ(hooks_->transferred.size(), 1u);
    EXPECT_EQ(hooks_->transferred[0], std::make_pair(std::uint64_t{4}, std::uint64_t{4}));
}

TEST_F(EntryEngine, UnreachableTunnelTargetGetsNoAnswerAndAFailedSession) {
    auto pair = make_socket_pair(io_);
    std::uint16_t closed_port = 0;
    {
        EntryOrigin unused(io_);
        closed_port = unused.port();
    }
    std::string answer;
    const auto result = serve(std::move(pair.server), {}, [&]() -> asio::awaitable<void> {
        const std::string request = fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n\r\n", closed_port);
        co_await asio::async_write(pair.client, asio::buffer(request), asio::use_awaitable);
        answer = co_await read_to_end(pair.client);
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(answer, "");
    ASSERT_EQ(hooks_->finals.size(), 1u);
    EXPECT_EQ(hooks_->finals[0].second.error, true);
    EXPECT_EQ(hooks_->finals[0].second.error_msg, result.error().to_string());
}

TEST_F(EntryEngine, ConnectWithoutPortEndsSilentlyWithoutSession) {
    auto pair = make_socket_pair(io_);
    std::string answer;
    const auto result = serve(std::move(pair.server), {}, [&]() -> asio::awaitable<void> {
        const std::string request = "CONNECT example.test HTTP/1.1\r\n\r\n";
        co_await asio::async_write(pair.client, asio::buffer(request), asio::use_awaitable);
        answer = co_await read_to_end(pair.client);
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(answer, "");
    EXPECT_TRUE(hooks_->started.empty());
}

TEST_F(EntryEngine, ConnectToTheProxyItselfIsRefused) {
    auto pair = make_socket_pair(io_);
    const auto own = pair.client.remote_endpoint();
    kestrow::core::set_listening_endpoint(own);
    std::string answer;
    const auto result = serve(std::move(pair.server), {}, [&]() -> asio::awaitable<void> {
        const std::string request = fmt::format("CONNECT 2130706433:{} HTTP/1.1\r\n\r\n", own.port());
        co_await asio::async_write(pair.client, asio::buffer(request), asio::use_awaitable);
        answer = co_await read_to_end(pair.client);
    });
    kestrow::core::set_listening_endpoint(std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 508 Loop Detected\r\n")) << answer;
}

TEST_F(EntryEngine, BypassedConnectIsTunnelledWithoutSession) {
    auto pair = make_socket_pair(io_);
    EntryOrigin origin(io_);
    asio::co_spawn(io_, echo_once(origin.acceptor), asio::detached);
    std::string answer;
    const auto result =
        serve(std::move(pair.server), bypass_exact("127.0.0.1"), [&]() -> asio::awaitable<void> {
            const std::string request = fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n\r\n", origin.port());
            co_await asio::async_write(pair.client, asio::buffer(request), asio::use_awaitable);
            std::string head(39, '\0');
            co_await asio::async_read(pair.client, asio::buffer(head), asio::use_awaitable);
            co_await asio::async_write(pair.client, asio::buffer(std::string("abc")), asio::use_awaitable);
            pair.client.shutdown(tcp::socket::shutdown_send);
            answer = head + co_await read_to_end(pair.client);
        });
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(answer, "HTTP/1.1 200 Connection Established\r\n\r\nabc");
    EXPECT_TRUE(hooks_->started.empty());
}

TEST_F(EntryEngine, BypassedPlainRequestIsRelayedInOriginForm) {
    const auto exchange = bypassed_post_exchange();
    ASSERT_TRUE(exchange.result) << exchange.result.error().to_string();
    EXPECT_TRUE(exchange.origin_saw.starts_with("POST /x?y=1 HTTP/1.1\r\n")) << exchange.origin_saw;
    EXPECT_EQ(exchange.origin_saw.find("Proxy-Connection"), std::string::npos);
    EXPECT_TRUE(exchange.origin_saw.ends_with("\r\n\r\nbody"));
    EXPECT_EQ(exchange.answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_TRUE(hooks_->started.empty());
}

TEST_F(EntryEngine, BypassedPlainRequestIsPacedByTheConnectionsLimits) {
    // The process-wide limits differ from the connection's: only the connection's may reach the
    // relayed request.
    const auto saved = core::config_store::global_rate_limits();
    core::config_store::set_global_rate_limits(rules::forward_config::RateLimitStoreConfig{
        rules::forward_config::SpeedLimitConfig{999, std::nullopt}});
    rate_limits_.request_speed = rules::forward_config::SpeedLimitConfig{64, std::nullopt};
    LogCapture log;
    const auto exchange = bypassed_post_exchange();
    core::config_store::set_global_rate_limits(saved);
    ASSERT_TRUE(exchange.result) << exchange.result.error().to_string();
    const auto lines = log.lines_with("请求限速配置");
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find("request_kbps: Some(64)"), std::string::npos) << lines[0];
}

// ---------------------------------------------------------------------------------------------

void put16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// A minimal ClientHello record, with a server_name extension when a name is given.
std::vector<std::uint8_t> client_hello(const std::optional<std::string>& server_name,
                                       std::size_t padding = 0) {
    std::vector<std::uint8_t> extensions;
    if (padding > 0) {
        put16(extensions, 0x0015);
        put16(extensions, padding);
        extensions.insert(extensions.end(), padding, 0);
    }
    if (server_name) {
        std::vector<std::uint8_t> list;
        list.push_back(0);
        put16(list, server_name->size());
        list.insert(list.end(), server_name->begin(), server_name->end());
        put16(extensions, 0x0000);
        put16(extensions, list.size() + 2);
        put16(extensions, list.size());
        extensions.insert(extensions.end(), list.begin(), list.end());
    }
    std::vector<std::uint8_t> body = {0x03, 0x03};
    body.insert(body.end(), 32, 0x11);
    body.push_back(0);
    put16(body, 2);
    body.insert(body.end(), {0x13, 0x01});
    body.insert(body.end(), {0x01, 0x00});
    put16(body, extensions.size());
    body.insert(body.end(), extensions.begin(), extensions.end());
    std::vector<std::uint8_t> handshake = {0x01, 0x00};
    put16(handshake, body.size());
    handshake.insert(handshake.end(), body.begin(), body.end());
    std::vector<std::uint8_t> record = {0x16, 0x03, 0x01};
    put16(record, handshake.size());
    record.insert(record.end(), handshake.begin(), handshake.end());
    return record;
}

struct SniRow {
    const char* name;
    std::optional<std::vector<std::uint8_t>> bytes;  // none: the client sends nothing
    std::size_t split = 0;                           // send in two segments at this offset (0: one)
    std::string expected;
};

TEST(ClientHelloName, ResolvesOrFallsBack) {
    const SniRow rows[] = {
        {"server name, lower-cased and trimmed", client_hello(" Api.Example.TEST "), 0, "api.example.test"},
        {"record split over two segments", client_hello("split.example.test"), 20, "split.example.test"},
        {"record of 9 KiB in two segments", client_hello("large.example.test", 9000), 3000,
         "large.example.test"},
        {"no server name", client_hello(std::nullopt), 0, "Connect.Host"},
        {"blank server name", client_hello("   "), 0, "Connect.Host"},
        {"control byte in the name", client_hello("bad\x01name.test"), 0, "Connect.Host"},
        {"space inside the name", client_hello("bad name.test"), 0, "Connect.Host"},
        {"empty label", client_hello("a..test"), 0, "Connect.Host"},
        {"over-long label", client_hello(std::string(64, 'a') + ".test"), 0, "Connect.Host"},
        {"not a ClientHello", std::vector<std::uint8_t>{'G', 'E', 'T', ' '}, 0, "Connect.Host"},
        {"nothing within the limit", std::nullopt, 0, "Connect.Host"},
    };
    for (const auto& row : rows) {
        asio::io_context io;
        auto pair = make_socket_pair(io);
        if (row.bytes) {
            asio::co_spawn(
                io,
                [&]() -> asio::awaitable<void> {
                    const auto& bytes = *row.bytes;
                    const std::size_t first = row.split == 0 ? bytes.size() : row.split;
                    co_await asio::async_write(pair.client, asio::buffer(bytes.data(), first),
                                               asio::use_awaitable);
                    if (first < bytes.size()) {
                        asio::steady_timer pause(io, std::chrono::milliseconds(20));
                        co_await pause.async_wait(asio::use_awaitable);
                        co_await asio::async_write(pair.client,
                                                   asio::buffer(bytes.data() + first, bytes.size() - first),
                                                   asio::use_awaitable);
                    }
                },
                asio::detached);
        }
        const auto name =
            run(io, Http1Engine::resolve_mitm_domain_from_client_hello(pair.server, "Connect.Host", "CONtest",
                                                                       std::chrono::milliseconds(300)));
        EXPECT_EQ(name, row.expected) << row.name;
    }
}

// ----- direct TLS -------------------------------------------------------------------------------

struct HttpsEntryRefusal {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error;
};

// Sends `bytes` and keeps the connection open until the engine is done with it.
asio::awaitable<void> send_and_hold(tcp::socket& client, std::vector<std::uint8_t> bytes) {
    co_await asio::async_write(client, asio::buffer(bytes), asio::use_awaitable);
    (void)co_await read_to_end(client);
}

TEST_F(EntryEngine, HttpsEntryDropsAClientHelloWithoutUsableNameOrUnfinished) {
    const auto whole = client_hello("unfinished.test");
    const HttpsEntryRefusal rows[] = {
        {"no server name", client_hello(std::nullopt), "No SNI in ClientHello"},
        {"control byte", client_hello("bad\x01name.test"), "No SNI in ClientHello"},
        {"empty label", client_hello("a..test"), "No SNI in ClientHello"},
        {"over-long name",
         client_hello(std::string(60, 'a') + "." + std::string(60, 'b') + "." + std::string(60, 'c') + "." +
                      std::string(60, 'd') + "." + std::string(60, 'e') + ".test"),
         "No SNI in ClientHello"},
        {"record never finished", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 20),
         "Incomplete ClientHello"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        hooks_ = std::make_shared<testing::RecordingHooks>();
        auto pair = make_socket_pair(io_);
        auto context = context_for(std::move(pair.server));
        https::HttpsEngineSettings settings;
        settings.client_hello_limit = std::chrono::milliseconds(200);
        auto engine = https::HttpsEngine::from_context(context, settings);
        asio::co_spawn(io_, send_and_hold(pair.client, row.bytes), asio::detached);
        const auto result = run(io_, https::HttpsEngine::handle_entry(engine, context, std::nullopt));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), utils::HttpError::Kind::TlsHandshakeFailed);
        EXPECT_NE(result.error().to_string().find(row.error), std::string::npos)
            << result.error().to_string();
        EXPECT_TRUE(hooks_->started.empty()) << "no session for a dropped connection";
        io_.restart();
    }
}

TEST_F(EntryEngine, HttpsEntryWithoutNameFallsBackOnTheSocks5TargetAndItsPort) {
    auto pair = make_socket_pair(io_);
    // Interception is off here: the blind relay goes to the host and port the SOCKS5 client named.
    const auto closed_port = [this] {
        tcp::acceptor probe(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        return probe.local_endpoint().port();
    }();
    const std::string target = "127.0.0.1:" + std::to_string(closed_port);
    auto context = context_for(std::move(pair.server));
    auto engine = https::HttpsEngine::from_context(context);
    asio::co_spawn(io_, send_and_hold(pair.client, client_hello(std::nullopt)), asio::detached);
    const auto result = run(io_, https::HttpsEngine::handle_entry(engine, context, target));
    ASSERT_EQ(hooks_->started.size(), 1U);
    EXPECT_EQ(hooks_->started[0].server_addr, target);
    // The URL names the port, as a CONNECT tunnel's does.
    EXPECT_EQ(hooks_->started[0].url, "https://" + target);
    EXPECT_EQ(hooks_->started[0].method, "CONNECT");
    // Nothing listens there any more: the session ends with the connect error.
    ASSERT_FALSE(result);
    ASSERT_EQ(hooks_->finals.size(), 1U);
    EXPECT_TRUE(hooks_->finals[0].second.error);
    EXPECT_EQ(hooks_->finals[0].second.error_msg, result.error().to_string());
}

TEST_F(EntryEngine, HttpsEntryRefusesANameThatLeadsBackToTheProxy) {
    struct Row {
        const char* name;
        rules::bypass::BypassMode bypass;
        bool recorded;
    };
    const Row rows[] = {{"bypass relay", bypass_exact("localhost"), false}, {"blind relay", {}, true}};
    // The proxy as if it listened on the HTTPS port: "localhost" at port 443 is the proxy itself.
    kestrow::core::set_listening_endpoint(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 443));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        hooks_ = std::make_shared<testing::RecordingHooks>();
        auto pair = make_socket_pair(io_);
        auto context = context_for(std::move(pair.server), row.bypass);
        auto engine = https::HttpsEngine::from_context(context);
        std::string answer;
        asio::co_spawn(
            io_,
            [&]() -> asio::awaitable<void> {
                const auto hello = client_hello("LocalHost");
                co_await asio::async_write(pair.client, asio::buffer(hello), asio::use_awaitable);
                answer = co_await read_to_end(pair.client);
            },
            asio::detached);
        const auto result = run(io_, https::HttpsEngine::handle_entry(engine, context, std::nullopt));
        io_.restart();
        while (io_.run_one() > 0) {
        }
        ASSERT_FALSE(result);
        EXPECT_TRUE(net::is_own_listener_refusal(result.error())) << result.error().to_string();
        EXPECT_TRUE(answer.empty()) << "a TLS client is never written plain text";
        EXPECT_EQ(hooks_->started.size(), row.recorded ? 1U : 0U);
        EXPECT_EQ(hooks_->finals.size(), row.recorded ? 1U : 0U);
        io_.restart();
    }
    kestrow::core::set_listening_endpoint(std::nullopt);
}

}  // namespace
}  // namespace kestrow::protocols::http1::engine
