#include "kestrow/core/listening_endpoint.hpp"
#include "pipeline_test_support.hpp"

#include "kestrow/core/proxy_context.hpp"
#include "kestrow/protocols/engines/socks5/engine.hpp"
#include "kestrow/protocols/engines/socks5/protocol.hpp"
#include "kestrow/rules/bypass/bypass_matcher.hpp"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>

#include <functional>
#include <span>
#include <type_traits>

namespace kestrow::protocols::socks5 {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using http1::testing::echo_once;
using http1::testing::make_socket_pair;
using http1::testing::read_to_end;
using http1::testing::run;
using Sessions = core::ProtocolStack::Sessions;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int value : values)
        out.push_back(static_cast<char>(value));
    return out;
}

// A SOCKS5 request for an IPv4 destination.
std::string ipv4_request(int command, const tcp::endpoint& target) {
    const auto octets = target.address().to_v4().to_bytes();
    return bytes({0x05, command, 0x00, 0x01, octets[0], octets[1], octets[2], octets[3], target.port() >> 8,
                  target.port() & 0xFF});
}

std::string domain_request(std::string_view name, std::uint16_t port) {
    return bytes({0x05, 0x01, 0x00, 0x03, static_cast<int>(name.size())}) + std::string(name) +
           bytes({port >> 8, port & 0xFF});
}

const std::string kGranted = bytes({0x05, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0});
const std::string kNotSupported = bytes({0x05, 0x07, 0x00, 0x01, 0, 0, 0, 0, 0, 0});
const std::string kNotAllowed = bytes({0x05, 0x02, 0x00, 0x01, 0, 0, 0, 0, 0, 0});
const std::string kBind = bytes({0x05, 0x02, 0x00, 0x01, 127, 0, 0, 1, 0x00, 0x50});
const std::string kUdpAssociate = bytes({0x05, 0x03, 0x00, 0x01, 127, 0, 0, 1, 0x00, 0x50});

asio::awaitable<std::string> read_socks5_exactly(tcp::socket& socket, std::size_t count) {
    std::string out(count, '\0');
    auto [error, n] =
        co_await asio::async_read(socket, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
    out.resize(n);
    co_return out;
}

// Speaks first (as a mail or database server does), then echoes.
asio::awaitable<void> socks5_banner_then_echo(tcp::acceptor& acceptor) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    co_await asio::async_write(socket, asio::buffer(std::string("220 ready\r\n")), asio::use_awaitable);
    co_await http1::testing::echo_until_end(socket);
}

// A client that asks for `origin` and then waits for its banner (the grant and the banner arrive in
// `answer`), says hello and reads what is echoed until the end.
asio::awaitable<void> socks5_client_that_waits_for_the_banner(tcp::socket& client, tcp::endpoint origin,
                                                              std::string& answer) {
    const std::string sent = bytes({0x05, 0x01, 0x00}) + ipv4_request(0x01, origin);
    co_await asio::async_write(client, asio::buffer(sent), asio::use_awaitable);
    answer = co_await read_socks5_exactly(client, 12 + 11);
    co_await asio::async_write(client, asio::buffer(std::string("HELO x\r\n")), asio::use_awaitable);
    client.shutdown(tcp::socket::shutdown_send);
    answer += co_await http1::testing::read_to_end(client);
}

struct EngineConfig {
    std::optional<std::string> username;
    std::optional<std::string> password;
    bool auth_required{false};
};

class Socks5EngineTest : public ::testing::Test {
  protected:
    core::ProxyContext context_for(tcp::socket server_side, rules::bypass::BypassMode bypass) {
        core::ConnectionContext connection;
        connection.connection_id = "CONsocks";
        connection.client_addr = server_side.remote_endpoint();
        connection.stream.emplace(std::move(server_side));
        connection.mitm_enabled = false;
        core::RoutingContext routing;
        routing.bypass_matcher = std::make_shared<rules::bypass::BypassMatcher>(std::move(bypass));
        routing.downstream_matcher = std::make_shared<rules::bypass::BypassMatcher>();
        routing.rule_engine = rule_engine_;
        core::HooksContext hooks_context;
        hooks_context.hooks = hooks_;
        return core::ProxyContext(core::TimingContext{}, std::move(connection), std::move(routing),
                                  std::move(hooks_context));
    }

    // Runs the engine on the server side while `client` drives the other end.
    utils::Result<Sessions> serve(tcp::socket server_side, const EngineConfig& config,
                                  std::function<asio::awaitable<void>()> client,
                                  Socks5EngineSettings settings = {}, rules::bypass::BypassMode bypass = {}) {
        bool client_done = false;
        asio::co_spawn(io_, std::move(client), [&](std::exception_ptr) { client_done = true; });
        auto context = context_for(std::move(server_side), std::move(bypass));
        auto engine = Socks5Engine::for_connection(context, settings);
        engine->username = config.username;
        engine->password = config.password;
        engine->auth_required = config.auth_required;
        auto result = run(io_, Socks5Engine::handle(engine, "CONsocks", context));
        // The engine may finish first; let the client read what it was sent.
        io_.restart();
        while (!client_done && io_.run_one() > 0) {
        }
        return result;
    }

    asio::io_context io_;
    std::shared_ptr<rules::forward_engine::ForwardRuleEngine> rule_engine_;
    std::shared_ptr<http1::testing::RecordingHooks> hooks_ =
        std::make_shared<http1::testing::RecordingHooks>();
};

// One handshake: what the client sends (then it ends its sending side), what it reads back until
// the engine closes, and how the engine's call ends.
struct HandshakeRow {
    const char* name;
    EngineConfig config;
    std::string sent;
    std::string answer;
    const char* error;
};

TEST_F(Socks5EngineTest, HandshakeTable) {
    const std::string bob = bytes({0x01, 3}) + "bob" + bytes({6}) + "s3cret";
    const std::string wrong_password = bytes({0x01, 3}) + "bob" + bytes({6}) + "s3creT";
    const std::string wrong_user = bytes({0x01, 3}) + "bib" + bytes({6}) + "s3cret";
    const EngineConfig none{};
    const EngineConfig bob_held{"bob", "s3cret", false};
    const EngineConfig required{std::nullopt, std::nullopt, true};
    const HandshakeRow rows[] = {
        {"no authentication, then BIND", none, bytes({0x05, 0x01, 0x00}) + kBind,
         bytes({0x05, 0x00}) + kNotSupported, "Invalid SOCKS5 request: Unsupported command: Bind"},
        {"no authentication, then UDP ASSOCIATE", none, bytes({0x05, 0x01, 0x00}) + kUdpAssociate,
         bytes({0x05, 0x00}) + kNotSupported, "Invalid SOCKS5 request: Unsupported command: UdpAssociate"},
        {"username/password with no credentials held: any pass", none,
         bytes({0x05, 0x01, 0x02}) + bob + kBind, bytes({0x05, 0x02, 0x01, 0x00}) + kNotSupported,
         "Invalid SOCKS5 request: Unsupported command: Bind"},
        {"no authentication preferred when both are offered", none, bytes({0x05, 0x02, 0x00, 0x02}) + kBind,
         bytes({0x05, 0x00}) + kNotSupported, "Invalid SOCKS5 request: Unsupported command: Bind"},
        {"unknown methods are skipped", none, bytes({0x05, 0x03, 0x01, 0x80, 0x00}) + kBind,
         bytes({0x05, 0x00}) + kNotSupported, "Invalid SOCKS5 request: Unsupported command: Bind"},
        {"GSSAPI only", none, bytes({0x05, 0x01, 0x01}), bytes({0x05, 0xFF}),
         "Invalid SOCKS5 request: No supported authentication method"},
        {"credentials required, only no authentication offered", required, bytes({0x05, 0x01, 0x00}),
         bytes({0x05, 0xFF}), "Invalid SOCKS5 request: No acceptable authentication method"},
        {"credentials required, both offered", required, bytes({0x05, 0x02, 0x00, 0x02}) + bob + kBind,
         bytes({0x05, 0x02, 0x01, 0x00}) + kNotSupported,
         "Invalid SOCKS5 request: Unsupported command: Bind"},
        {"held credentials given", bob_held, bytes({0x05, 0x01, 0x02}) + bob + kBind,
         bytes({0x05, 0x02, 0x01, 0x00}) + kNotSupported,
         "Invalid SOCKS5 request: Unsupported command: Bind"},
        {"wrong password", bob_held, bytes({0x05, 0x01, 0x02}) + wrong_password,
         bytes({0x05, 0x02, 0x01, 0x01}), "Invalid SOCKS5 request: Authentication failed"},
        {"wrong user name", bob_held, bytes({0x05, 0x01, 0x02}) + wrong_user, bytes({0x05, 0x02, 0x01, 0x01}),
         "Invalid SOCKS5 request: Authentication failed"},
        {"held credentials, client offers no authentication only", bob_held, bytes({0x05, 0x01, 0x00}),
         bytes({0x05, 0xFF}), "Invalid SOCKS5 request: No acceptable authentication method"},
        {"held credentials, both offered: credentials asked for", bob_held,
         bytes({0x05, 0x02, 0x00, 0x02}) + bob + kBind, bytes({0x05, 0x02, 0x01, 0x00}) + kNotSupported,
         "Invalid SOCKS5 request: Unsupported command: Bind"},
        // Malformed input: the engine closes with nothing more written.
        {"wrong version", none, bytes({0x04, 0x01}), "",
         "Invalid SOCKS5 request: Invalid SOCKS version: expected 0x05, got 0x04"},
        {"no methods", none, bytes({0x05, 0x00}), "",
         "Invalid SOCKS5 request: No authentication methods provided"},
        {"greeting cut short", none, bytes({0x05}), "",
         "Invalid SOCKS5 request: Failed to read greeting header: unexpected eof"},
        {"methods cut short", none, bytes({0x05, 0x03, 0x00}), "",
         "Invalid SOCKS5 request: Failed to read auth methods: unexpected eof"},
        {"wrong sub-negotiation version", none, bytes({0x05, 0x01, 0x02, 0x05, 0x00}), bytes({0x05, 0x02}),
         "Invalid SOCKS5 request: Invalid auth version: expected 0x01, got 0x05"},
        {"password cut short", none, bytes({0x05, 0x01, 0x02, 0x01, 0x01, 'u', 0x05, 'p'}),
         bytes({0x05, 0x02}), "Invalid SOCKS5 request: Failed to read password: unexpected eof"},
        {"user name not UTF-8", none, bytes({0x05, 0x01, 0x02, 0x01, 0x01, 0xC3}), bytes({0x05, 0x02}),
         "Invalid SOCKS5 request: Invalid username encoding: incomplete utf-8 byte sequence from index 0"},
        {"unknown address type", none, bytes({0x05, 0x01, 0x00, 0x05, 0x01, 0x00, 0x02}), bytes({0x05, 0x00}),
         "Invalid SOCKS5 request: Unknown address type: 0x02"},
        {"unknown command before a wrong version", none, bytes({0x05, 0x01, 0x00, 0x04, 0x09, 0x00, 0x01}),
         bytes({0x05, 0x00}), "Invalid SOCKS5 request: Unknown command: 0x09"},
        {"wrong request version", none, bytes({0x05, 0x01, 0x00, 0x04, 0x01, 0x00, 0x01}),
         bytes({0x05, 0x00}), "Invalid SOCKS5 request: Invalid SOCKS version: expected 0x05, got 0x04"},
        {"domain longer than what arrives", none,
         bytes({0x05, 0x01, 0x00, 0x05, 0x01, 0x00, 0x03, 0xFF}) + "short", bytes({0x05, 0x00}),
         "Invalid SOCKS5 request: Failed to read domain name: unexpected eof"},
        {"domain not UTF-8", none, bytes({0x05, 0x01, 0x00, 0x05, 0x01, 0x00, 0x03, 0x01, 0xFF}),
         bytes({0x05, 0x00}),
         "Invalid SOCKS5 request: Invalid domain encoding: invalid utf-8 sequence of 1 bytes from index 0"},
        {"IPv6 address cut short", none, bytes({0x05, 0x01, 0x00, 0x05, 0x01, 0x00, 0x04, 0, 0, 0}),
         bytes({0x05, 0x00}), "Invalid SOCKS5 request: Failed to read IPv6 address: unexpected eof"},
        {"port cut short", none, bytes({0x05, 0x01, 0x00, 0x05, 0x01, 0x00, 0x01, 127, 0, 0, 1, 0x00}),
         bytes({0x05, 0x00}), "Invalid SOCKS5 request: Failed to read port: unexpected eof"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto pair = make_socket_pair(io_);
        std::string answer;
        const auto result = serve(std::move(pair.server), row.config, [&]() -> asio::awaitable<void> {
            co_await asio::async_write(pair.client, asio::buffer(row.sent), asio::use_awaitable);
            pair.client.shutdown(tcp::socket::shutdown_send);
            answer = co_await read_to_end(pair.client);
        });
        EXPECT_EQ(answer, row.answer);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), row.error);
    }
    EXPECT_TRUE(hooks_->started.empty());
}

TEST_F(Socks5EngineTest, SilentClientIsDroppedAfterTheReadLimit) {
    Socks5EngineSettings settings;
    settings.read_limit = std::chrono::milliseconds(50);
    const std::string sent[] = {"", bytes({0x05, 0x01}), bytes({0x05, 0x01, 0x00})};
    const char* errors[] = {"Invalid SOCKS5 request: Failed to read greeting header: timed out after 50 ms",
                            "Invalid SOCKS5 request: Failed to read auth methods: timed out after 50 ms",
                            "Invalid SOCKS5 request: Failed to read request header: timed out after 50 ms"};
    for (std::size_t i = 0; i < std::size(sent); ++i) {
        auto pair = make_socket_pair(io_);
        std::string answer;
        const auto result = serve(
            std::move(pair.server), {},
            [&]() -> asio::awaitable<void> {
                if (!sent[i].empty())
                    co_await asio::async_write(pair.client, asio::buffer(sent[i]), asio::use_awaitable);
                answer = co_await read_to_end(pair.client);
            },
            settings);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), errors[i]);
    }
}

TEST_F(Socks5EngineTest, SilentClientInTheTunnelIsDroppedAfterTheDetectionLimit) {
    Socks5EngineSettings settings;
    settings.detect_limit = std::chrono::milliseconds(50);
    tcp::acceptor origin(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto pair = make_socket_pair(io_);
    std::string answer;
    const auto result = serve(
        std::move(pair.server), {},
        [&]() -> asio::awaitable<void> {
            const std::string sent = bytes({0x05, 0x01, 0x00}) + ipv4_request(0x01, origin.local_endpoint());
            co_await asio::async_write(pair.client, asio::buffer(sent), asio::use_awaitable);
            answer = co_await read_to_end(pair.client);
        },
        settings);
    EXPECT_EQ(answer, bytes({0x05, 0x00}) + kGranted);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), utils::HttpError::Kind::ProtocolDetectionFailed);
}

// A client that waits for its origin to speak, as a mail client does: once it has been silent for the
// silent-client wait, the origin's banner decides and the tunnel is relayed untouched.
TEST_F(Socks5EngineTest, OriginThatSpeaksFirstReachesASilentClient) {
    tcp::acceptor origin(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::co_spawn(io_, socks5_banner_then_echo(origin), asio::detached);
    Socks5EngineSettings settings;
    settings.silent_client_limit = std::chrono::milliseconds(20);
    auto pair = make_socket_pair(io_);
    std::string answer;
    const auto result = serve(
        std::move(pair.server), {},
        [&]() {
            return socks5_client_that_waits_for_the_banner(pair.client, origin.local_endpoint(), answer);
        },
        settings);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(answer, bytes({0x05, 0x00}) + kGranted + "220 ready\r\nHELO x\r\n");
    EXPECT_TRUE(hooks_->started.empty());
}

// Neither side speaks: the detection limit, counted from the grant, still ends the tunnel. The origin
// is asked whether it speaks first whatever rules exist (a rule can only act on what the client
// sends).
TEST_F(Socks5EngineTest, SilentClientOfASilentOriginIsDroppedAfterTheDetectionLimit) {
    struct RuleRow {
        const char* name;
        const char* actions;  // of a rule for every host; none for no rule
    };
    const RuleRow rows[] = {
        {"no rule", nullptr},
        {"a rule for every host", R"([{"type":"reject","mode":"response","status":403}])"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rule_engine_ = row.actions ? http1::testing::engine_with_rule(row.actions) : nullptr;
        Socks5EngineSettings settings;
        settings.silent_client_limit = std::chrono::milliseconds(20);
        settings.detect_limit = std::chrono::milliseconds(200);
        // Connections complete in the listen queue and hear nothing.
        tcp::acceptor origin(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        auto pair = make_socket_pair(io_);
        std::string answer;
        const auto result = serve(
            std::move(pair.server), {},
            [&]() -> asio::awaitable<void> {
                const std::string sent =
                    bytes({0x05, 0x01, 0x00}) + ipv4_request(0x01, origin.local_endpoint());
                co_await asio::async_write(pair.client, asio::buffer(sent), asio::use_awaitable);
                answer = co_await read_to_end(pair.client);
            },
            settings);
        EXPECT_EQ(answer, bytes({0x05, 0x00}) + kGranted);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), utils::HttpError::Kind::ProtocolDetectionFailed);
        origin.non_blocking(true);
        boost::system::error_code queued;
        tcp::socket asked(io_);
        origin.accept(asked, queued);
        EXPECT_FALSE(queued) << queued.message();
    }
}

// CONNECT to an echo origin named each of the three ways; the bytes are not HTTP or TLS, so they
// are relayed untouched both ways.
TEST_F(Socks5EngineTest, ConnectRelaysAnUnknownProtocolForEachAddressType) {
    struct TargetRow {
        const char* name;
        const char* origin_address;
        std::function<std::string(std::uint16_t)> request;
    };
    const TargetRow rows[] = {
        {"IPv4", "127.0.0.1",
         [](std::uint16_t port) {
             return ipv4_request(0x01, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
         }},
        {"domain", "127.0.0.1", [](std::uint16_t port) { return domain_request("127.0.0.1", port); }},
        {"IPv6", "::1",
         [](std::uint16_t port) {
             return bytes({0x05, 0x01, 0x00, 0x04, 0, 0, 0, 0, 0, 0,         0,
                           0,    0,    0,    0,    0, 0, 0, 0, 1, port >> 8, port & 0xFF});
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        boost::system::error_code unavailable;
        tcp::acceptor origin(io_);
        const tcp::endpoint where(asio::ip::make_address(row.origin_address), 0);
        origin.open(where.protocol(), unavailable);
        if (!unavailable)
            origin.bind(where, unavailable);
        if (unavailable) {
            ADD_FAILURE() << "no " << row.origin_address << " on this machine";
            continue;
        }
        origin.listen();
        asio::co_spawn(io_, echo_once(origin), asio::detached);
        auto pair = make_socket_pair(io_);
        std::string answer;
        const auto result = serve(std::move(pair.server), {}, [&]() -> asio::awaitable<void> {
            const std::string sent = bytes({0x05, 0x01, 0x00}) + row.request(origin.local_endpoint().port());
            co_await asio::async_write(pair.client, asio::buffer(sent), asio::use_awaitable);
            answer = co_await read_socks5_exactly(pair.client, 12);
            co_await asio::async_write(pair.client, asio::buffer(std::string("\x01raw bytes")),
                                       asio::use_awaitable);
            answer += co_await read_socks5_exactly(pair.client, 10);
            pair.client.shutdown(tcp::socket::shutdown_send);
            answer += co_await read_to_end(pair.client);
        });
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_TRUE(result->empty());
        EXPECT_EQ(answer, bytes({0x05, 0x00}) + kGranted + "\x01raw bytes");
    }
    EXPECT_TRUE(hooks_->started.empty());
}

TEST_F(Socks5EngineTest, RefusedConnectionOnTheRawRouteClosesAfterTheGrant) {
    tcp::endpoint closed;
    {
        tcp::acceptor probe(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        closed = probe.local_endpoint();
    }
    auto pair = make_socket_pair(io_);
    std::string answer;
    const auto result = serve(std::move(pair.server), {}, [&]() -> asio::awaitable<void> {
        const std::string sent = bytes({0x05, 0x01, 0x00}) + ipv4_request(0x01, closed) + "\x02hello";
        co_await asio::async_write(pair.client, asio::buffer(sent), asio::use_awaitable);
        answer = co_await read_to_end(pair.client);
    });
    EXPECT_EQ(answer, bytes({0x05, 0x00}) + kGranted);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), utils::HttpError::Kind::ConnectionFailed) << result.error().to_string();
}

TEST_F(Socks5EngineTest, BypassedTargetIsRelayedWithoutWaitingForTheClient) {
    tcp::acceptor origin(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::co_spawn(io_, socks5_banner_then_echo(origin), asio::detached);
    rules::bypass::BypassMode bypass;
    bypass.kind =
        rules::bypass::BypassMode::Blacklist{{{rules::bypass::DomainPattern::Kind::Exact, "127.0.0.1"}}};
    Socks5EngineSettings settings;
    // Detection would wait for the client, which waits for the banner: it must not run.
    settings.detect_limit = std::chrono::milliseconds(50);
    auto pair = make_socket_pair(io_);
    std::string answer;
    const auto result = serve(
        std::move(pair.server), {},
        [&]() {
            return socks5_client_that_waits_for_the_banner(pair.client, origin.local_endpoint(), answer);
        },
        settings, std::move(bypass));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(answer, bytes({0x05, 0x00}) + kGranted + "220 ready\r\nHELO x\r\n");
}

TEST_F(Socks5EngineTest, NestedSocks5IsRefused) {
    tcp::acceptor origin(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto pair = make_socket_pair(io_);
    std::string answer;
    const auto result = serve(std::move(pair.server), {}, [&]() -> asio::awaitable<void> {
        const std::string sent = bytes({0x05, 0x01, 0x00}) + ipv4_request(0x01, origin.local_endpoint()) +
                                 bytes({0x05, 0x01, 0x00});
        co_await asio::async_write(pair.client, asio::buffer(sent), asio::use_awaitable);
        answer = co_await read_to_end(pair.client);
    });
    EXPECT_TRUE(answer.starts_with(bytes({0x05, 0x00}) + kGranted));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), utils::HttpError::Kind::UnsupportedProtocol);
}

TEST_F(Socks5EngineTest, TargetThatIsTheProxyItselfIsNotGranted) {
    auto pair = make_socket_pair(io_);
    const auto own = pair.client.remote_endpoint();
    kestrow::core::set_listening_endpoint(own);
    const std::string requests[] = {ipv4_request(0x01, own), domain_request("localhost", own.port()),
                                    domain_request("Sub.LocalHost", own.port())};
    for (const auto& request : requests) {
        auto inner = make_socket_pair(io_);
        std::string answer;
        const auto result = serve(std::move(inner.server), {}, [&]() -> asio::awaitable<void> {
            const std::string sent = bytes({0x05, 0x01, 0x00}) + request;
            co_await asio::async_write(inner.client, asio::buffer(sent), asio::use_awaitable);
            answer = co_await read_to_end(inner.client);
        });
        EXPECT_EQ(answer, bytes({0x05, 0x00}) + kNotAllowed);
        EXPECT_FALSE(result);
    }
    kestrow::core::set_listening_endpoint(std::nullopt);
}

TEST(Socks5Reply, EncodesTheBindAddressByItsKind) {
    const std::pair<std::string, std::string> rows[] = {
        {"0.0.0.0", kGranted},
        {"::1", bytes({0x05, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0xBB})},
        {"proxy.test", bytes({0x05, 0x00, 0x00, 0x03, 10}) + "proxy.test" + bytes({0x01, 0xBB})},
    };
    for (const auto& [address, expected] : rows) {
        const auto port = address == "0.0.0.0" ? 0 : 443;
        const auto encoded = encode_reply(ReplyCode::Succeeded, address, static_cast<std::uint16_t>(port));
        ASSERT_TRUE(encoded);
        EXPECT_EQ(std::string(encoded->begin(), encoded->end()), expected) << address;
    }
    EXPECT_FALSE(encode_reply(ReplyCode::Succeeded, std::string(256, 'a'), 0));
    EXPECT_EQ(debug_text(ReplyCode::CommandNotSupported), "CommandNotSupported");
}

// The parser on its own: the text forms of the three address types and the port.
TEST(Socks5Parser, ReadsRequestTargets) {
    struct RequestRow {
        std::string sent;
        AddressType type;
        std::string address;
        std::uint16_t port;
    };
    const RequestRow rows[] = {
        {bytes({0x05, 0x01, 0x00, 0x01, 10, 0, 0, 7, 0x01, 0xBB}), AddressType::IPv4, "10.0.0.7", 443},
        {bytes({0x05, 0x01, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0x50}),
         AddressType::IPv6, "0000:0000:0000:0000:0000:0000:0000:0001", 80},
        {domain_request("example.test", 8080), AddressType::DomainName, "example.test", 8080},
        {bytes({0x05, 0x01, 0x00, 0x03, 0x00, 0x00, 0x50}), AddressType::DomainName, "", 80},
    };
    for (const auto& row : rows) {
        asio::io_context io;
        auto pair = make_socket_pair(io);
        asio::write(pair.client, asio::buffer(row.sent));
        const auto parsed = run(io, Socks5Parser{}.parse_request(pair.server));
        ASSERT_TRUE(parsed) << parsed.error().to_string();
        EXPECT_EQ(parsed->command, Command::Connect);
        EXPECT_EQ(parsed->address_type, row.type);
        EXPECT_EQ(parsed->address, row.address);
        EXPECT_EQ(parsed->port, row.port);
    }
}

// The same bytes read from a client stream that then ends and from memory: the same message or the
// same failure, and from memory the message's bytes taken off the front (nothing on a failure).
TEST(Socks5Parser, ReadsTheSameFromAStreamAndFromMemory) {
    enum class Message { Greeting, Auth, Request };
    struct ParseRow {
        const char* what;
        Message message;
        std::string sent;
        // The parsed message in a short text form, or the failure's display text.
        std::string outcome;
        std::size_t consumed;
    };
    const std::string eof = ": unexpected eof";
    const std::string invalid = "Invalid SOCKS5 request: ";
    const ParseRow rows[] = {
        {"greeting", Message::Greeting, bytes({0x05, 0x03, 0x00, 0x01, 0x02, 0x05}),
         "NoAuth,UsernamePassword,", 5},
        {"greeting cut in its header", Message::Greeting, bytes({0x05}),
         invalid + "Failed to read greeting header" + eof, 0},
        {"greeting cut in its methods", Message::Greeting, bytes({0x05, 0x02, 0x00}),
         invalid + "Failed to read auth methods" + eof, 0},
        {"greeting of another version", Message::Greeting, bytes({0x04, 0x01, 0x00}),
         invalid + "Invalid SOCKS version: expected 0x05, got 0x04", 0},
        {"greeting without methods", Message::Greeting, bytes({0x05, 0x00}),
         invalid + "No authentication methods provided", 0},
        {"credentials", Message::Auth, bytes({0x01, 0x03}) + "bob" + bytes({0x02}) + "pw" + "rest", "bob:pw",
         8},
        {"empty credentials", Message::Auth, bytes({0x01, 0x00, 0x00}), ":", 3},
        {"credentials of another version", Message::Auth, bytes({0x05, 0x01, 0x00}),
         invalid + "Invalid auth version: expected 0x01, got 0x05", 0},
        {"username not UTF-8", Message::Auth, bytes({0x01, 0x01, 0xFF}), "Invalid username encoding", 0},
        {"credentials cut before the password length", Message::Auth, bytes({0x01, 0x01}) + "a",
         invalid + "Failed to read password length" + eof, 0},
        {"credentials cut in the password", Message::Auth, bytes({0x01, 0x01}) + "a" + bytes({0x03}) + "pw",
         invalid + "Failed to read password" + eof, 0},
        {"IPv4 request", Message::Request, bytes({0x05, 0x01, 0x00, 0x01, 10, 0, 0, 7, 0x01, 0xBB, 0x00}),
         "Connect 10.0.0.7:443", 10},
        {"IPv6 request", Message::Request,
         bytes({0x05, 0x03, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0x50}),
         "UdpAssociate 0000:0000:0000:0000:0000:0000:0000:0001:80", 22},
        {"domain request", Message::Request, domain_request("example.test", 8080),
         "Connect example.test:8080", 19},
        {"unknown command before a wrong version", Message::Request, bytes({0x04, 0x09, 0x00, 0x01}),
         invalid + "Unknown command: 0x09", 0},
        {"unknown address type", Message::Request, bytes({0x05, 0x01, 0x00, 0x02}),
         invalid + "Unknown address type: 0x02", 0},
        {"request of another version", Message::Request, bytes({0x04, 0x01, 0x00, 0x01}),
         invalid + "Invalid SOCKS version: expected 0x05, got 0x04", 0},
        {"request cut in its header", Message::Request, bytes({0x05, 0x01}),
         invalid + "Failed to read request header" + eof, 0},
        {"request cut in its IPv6 address", Message::Request, bytes({0x05, 0x01, 0x00, 0x04, 0}),
         invalid + "Failed to read IPv6 address" + eof, 0},
        {"request cut before its domain length", Message::Request, bytes({0x05, 0x01, 0x00, 0x03}),
         invalid + "Failed to read domain length" + eof, 0},
        {"request cut in its domain", Message::Request, bytes({0x05, 0x01, 0x00, 0x03, 0x04}) + "ab",
         invalid + "Failed to read domain name" + eof, 0},
        {"domain not UTF-8", Message::Request, bytes({0x05, 0x01, 0x00, 0x03, 0x01, 0xC3, 0x00, 0x50}),
         "Invalid domain encoding", 0},
        {"request cut in its port", Message::Request, bytes({0x05, 0x01, 0x00, 0x01, 1, 2, 3, 4, 0x01}),
         invalid + "Failed to read port" + eof, 0},
    };
    const auto outcome_text = [](const auto& parsed) -> std::string {
        if (!parsed)
            return parsed.error().to_string();
        using Parsed = std::decay_t<decltype(*parsed)>;
        if constexpr (std::is_same_v<Parsed, Socks5Greeting>) {
            std::string text;
            for (const auto method : parsed->methods)
                text += std::string(debug_text(method)) + ",";
            return text;
        } else if constexpr (std::is_same_v<Parsed, Socks5AuthRequest>) {
            return parsed->username + ":" + parsed->password;
        } else {
            return fmt::format("{} {}:{}", debug_text(parsed->command), parsed->address, parsed->port);
        }
    };
    for (const auto& row : rows) {
        asio::io_context io;
        auto pair = make_socket_pair(io);
        asio::write(pair.client, asio::buffer(row.sent));
        pair.client.shutdown(tcp::socket::shutdown_send);
        const Socks5Parser parser;
        const auto* sent = reinterpret_cast<const std::uint8_t*>(row.sent.data());
        std::span<const std::uint8_t> memory(sent, row.sent.size());
        std::string from_stream;
        std::string from_memory;
        switch (row.message) {
            case Message::Greeting:
                from_stream = outcome_text(run(io, parser.parse_greeting(pair.server)));
                from_memory = outcome_text(Socks5Parser::parse_greeting(memory));
                break;
            case Message::Auth:
                from_stream = outcome_text(run(io, parser.parse_auth_request(pair.server)));
                from_memory = outcome_text(Socks5Parser::parse_auth_request(memory));
                break;
            case Message::Request:
                from_stream = outcome_text(run(io, parser.parse_request(pair.server)));
                from_memory = outcome_text(Socks5Parser::parse_request(memory));
                break;
        }
        // A UTF-8 failure carries the decoder's text after the step.
        EXPECT_TRUE(from_stream.starts_with(row.outcome) ||
                    from_stream.starts_with(invalid + row.outcome + ": "))
            << row.what << ": " << from_stream;
        EXPECT_EQ(from_memory, from_stream) << row.what;
        EXPECT_EQ(memory.data(), sent + row.consumed) << row.what;
        EXPECT_EQ(memory.size(), row.sent.size() - row.consumed) << row.what;
    }
}

TEST(Socks5Parser, KeepsOnlyRecognisedMethods) {
    asio::io_context io;
    auto pair = make_socket_pair(io);
    asio::write(pair.client, asio::buffer(bytes({0x05, 0x03, 0x00, 0x01, 0x02})));
    const auto greeting = run(io, Socks5Parser{}.parse_greeting(pair.server));
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->methods, (std::vector<AuthMethod>{AuthMethod::NoAuth, AuthMethod::UsernamePassword}));
}

}  // namespace
}  // namespace kestrow::protocols::socks5
