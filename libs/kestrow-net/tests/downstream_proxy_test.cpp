#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <string>
#include <vector>

#include "kestrow/crypto/cert_util.hpp"
#include "kestrow/crypto/domain_cert.hpp"
#include "kestrow/crypto/root_ca.hpp"
#include "kestrow/net/downstream_proxy.hpp"
#include "kestrow/net/tls_server.hpp"
#include "net_test_support.hpp"

namespace kestrow::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

Bytes proxy_bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

DownstreamProxyConfig config_for(std::string host, std::uint16_t port, DownstreamProxyType type,
                                 std::optional<DownstreamProxyAuth> auth = std::nullopt) {
    DownstreamProxyConfig config;
    config.host = std::move(host);
    config.port = port;
    config.proxy_type = type;
    config.auth = std::move(auth);
    return config;
}

// One scripted exchange of a fake proxy: bytes it expects, bytes it answers. Reads exactly as many
// bytes as expected, records them, answers, and (when asked) closes afterwards.
struct Step {
    std::size_t expect;
    Bytes answer;
};

struct FakeProxy {
    explicit FakeProxy(asio::io_context& io) : acceptor(net_testing::loopback_acceptor(io)) {}
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

    asio::awaitable<void> serve(std::vector<Step> steps) {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        for (auto& step : steps) {
            Bytes got(step.expect);
            auto [ec, n] =
                co_await asio::async_read(socket, asio::buffer(got), asio::as_tuple(asio::use_awaitable));
            got.resize(n);
            received.insert(received.end(), got.begin(), got.end());
            if (ec)
                co_return;
            if (!step.answer.empty())
                co_await asio::async_write(socket, asio::buffer(step.answer), asio::use_awaitable);
        }
        // Keep the connection until the client is done with it.
        std::array<char, 64> rest{};
        co_await socket.async_read_some(asio::buffer(rest), asio::as_tuple(asio::use_awaitable));
    }

    tcp::acceptor acceptor;
    Bytes received;
};

// Connects through the proxy and, on success, reads `expect_after` bytes from the returned stream
// (what the proxy sent after its answer), then closes it.
struct ConnectOutcome {
    utils::Result<void> result;
    std::string after;
};

ConnectOutcome connect_through(asio::io_context& io, const DownstreamProxy& proxy, FakeProxy& fake,
                               std::vector<Step> steps, std::string host, std::uint16_t port,
                               std::size_t expect_after = 0) {
    asio::co_spawn(io, fake.serve(std::move(steps)), asio::detached);
    return net_testing::run(io, [&]() -> asio::awaitable<ConnectOutcome> {
        auto stream = co_await proxy.connect(host, port);
        if (!stream)
            co_return ConnectOutcome{std::unexpected(stream.error()), {}};
        std::string after(expect_after, '\0');
        co_await asio::async_read(*stream, asio::buffer(after), asio::use_awaitable);
        stream->close();
        co_return ConnectOutcome{{}, after};
    }());
}

TEST(DownstreamProxyConfigTest, ValidatesInOrder) {
    struct Row {
        const char* name;
        DownstreamProxyConfig config;
        const char* error;
    };
    const Row rows[] = {
        {"empty host before port 0", config_for("", 0, DownstreamProxyType::Http),
         "Invalid configuration: Downstream proxy host cannot be empty"},
        {"port 0", config_for("10.0.0.1", 0, DownstreamProxyType::Http),
         "Invalid configuration: Downstream proxy port cannot be 0"},
        {"empty username before empty password",
         config_for("10.0.0.1", 8080, DownstreamProxyType::Http, DownstreamProxyAuth{"", ""}),
         "Invalid configuration: Proxy username cannot be empty"},
        {"empty password",
         config_for("10.0.0.1", 8080, DownstreamProxyType::Http, DownstreamProxyAuth{"u", ""}),
         "Invalid configuration: Proxy password cannot be empty"},
        {"C1 control in the username",
         config_for("10.0.0.1", 8080, DownstreamProxyType::Socks5, DownstreamProxyAuth{"u\xC2\x85", "p"}),
         "Invalid configuration: Proxy username contains invalid control characters"},
        {"control in the password",
         config_for("10.0.0.1", 8080, DownstreamProxyType::Socks5, DownstreamProxyAuth{"u", "p\n"}),
         "Invalid configuration: Proxy password contains invalid control characters"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto created = DownstreamProxy::create(row.config);
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error().to_string(), row.error);
    }
}

TEST(DownstreamProxyConfigTest, LoopbackHostOnlyWarns) {
    {
        const net_testing::LogCapture log;
        EXPECT_TRUE(
            DownstreamProxy::create(config_for("localhost", 9000, DownstreamProxyType::Http)).has_value());
        EXPECT_TRUE(log.contains(
            "Downstream proxy points to localhost:9000. Ensure this doesn't create a circular chain"));
        EXPECT_TRUE(log.contains("Downstream proxy initialized: type=Http, host=localhost:9000"));
    }
    {
        // An update checks the settings several times before the proxy is put in place: the checks
        // themselves say nothing, so the warning comes once.
        const net_testing::LogCapture log;
        EXPECT_TRUE(config_for("localhost", 9000, DownstreamProxyType::Http).validate().has_value());
        EXPECT_FALSE(log.contains("points to localhost"));
    }
    // The four loopback spellings, exactly; other forms of the same addresses pass silently.
    const struct {
        const char* host;
        bool warns;
    } rows[] = {
        {"::1", true},        {"0.0.0.0", true}, {"127.0.0.1", true},   {"LOCALHOST", false},
        {"127.0.0.2", false}, {"[::1]", false},  {"proxy.test", false},
    };
    for (const auto& row : rows) {
        const net_testing::LogCapture log;
        EXPECT_TRUE(
            DownstreamProxy::create(config_for(row.host, 9000, DownstreamProxyType::Http)).has_value());
        EXPECT_EQ(log.contains("Downstream proxy points to localhost:9000. Ensure this doesn't create a "
                               "circular chain"),
                  row.warns)
            << row.host;
    }
}

TEST(DownstreamProxyConfigTest, DebugTextHidesThePassword) {
    const auto text = debug_text(
        config_for("10.0.0.1", 8080, DownstreamProxyType::Socks5, DownstreamProxyAuth{"alice", "s3cret"}));
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_NE(text.find("\"****\""), std::string::npos);
    EXPECT_NE(text.find("\"alice\""), std::string::npos);
}

TEST(DownstreamProxyConfigTest, SocketAddressNeedsAnIpLiteral) {
    EXPECT_EQ(config_for("10.1.2.3", 3128, DownstreamProxyType::Http).socket_addr().value(),
              tcp::endpoint(asio::ip::make_address("10.1.2.3"), 3128));
    EXPECT_EQ(config_for("::1", 3128, DownstreamProxyType::Http).socket_addr().value(),
              tcp::endpoint(asio::ip::make_address("::1"), 3128));
    EXPECT_EQ(config_for("[::1]", 3128, DownstreamProxyType::Http).socket_addr().value(),
              tcp::endpoint(asio::ip::make_address("::1"), 3128));
    const auto named = config_for("proxy.example", 3128, DownstreamProxyType::Http).socket_addr();
    ASSERT_FALSE(named.has_value());
    EXPECT_EQ(named.error().to_string(),
              "Invalid configuration: Invalid downstream proxy address: invalid socket address syntax");
}

TEST(DownstreamProxyTest, NamedProxyIsLookedUpAtConnect) {
    asio::io_context io;
    FakeProxy fake(io);
    const auto proxy =
        DownstreamProxy::create(config_for("localhost", fake.port(), DownstreamProxyType::Http));
    ASSERT_TRUE(proxy.has_value());
    const std::string head = "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n";
    const auto outcome = connect_through(
        io, *proxy, fake, {{head.size(), proxy_bytes_of("HTTP/1.1 200 Connection established\r\n\r\nHI")}},
        "example.com", 443, 2);
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().to_string();
    EXPECT_EQ(std::string(fake.received.begin(), fake.received.end()), head);
    EXPECT_EQ(outcome.after, "HI");
}

TEST(DownstreamProxyTest, NameThatDoesNotResolveFailsAtConnect) {
    const auto proxy =
        DownstreamProxy::create(config_for("no-such-proxy.invalid", 3128, DownstreamProxyType::Http));
    ASSERT_TRUE(proxy.has_value());
    ProxyConnectLimits limits;
    limits.dns = std::chrono::seconds(5);
    const auto stream = net_testing::run(proxy->connect("example.com", 443, limits));
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().kind(), utils::HttpError::Kind::DownstreamProxyFailed);
    EXPECT_NE(stream.error().message().find("no-such-proxy.invalid:3128"), std::string::npos)
        << stream.error().message();
}

// A proxy that accepts and then says nothing is given up once the connect time limit has passed.
TEST(DownstreamProxyTest, SilentProxyRunsIntoTheConnectTimeLimit) {
    asio::io_context io;
    FakeProxy fake(io);
    const auto proxy =
        DownstreamProxy::create(config_for("127.0.0.1", fake.port(), DownstreamProxyType::Http)).value();
    const std::string head = "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n";
    asio::co_spawn(io, fake.serve({{head.size(), {}}}), asio::detached);
    ProxyConnectLimits limits;
    limits.connect = std::chrono::milliseconds(200);
    const auto stream = net_testing::run(io, proxy.connect("example.com", 443, limits));
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().kind(), utils::HttpError::Kind::DownstreamTimeout);
}

// Without a tunnel, the stream goes to an HTTP proxy itself and nothing is sent on it.
TEST(DownstreamProxyTest, HttpProxyWithoutTunnelSendsNothing) {
    asio::io_context io;
    FakeProxy fake(io);
    const auto proxy =
        DownstreamProxy::create(config_for("127.0.0.1", fake.port(), DownstreamProxyType::Http)).value();
    asio::co_spawn(io, fake.serve({{5, proxy_bytes_of("READY")}}), asio::detached);
    const auto after = net_testing::run(io, [&]() -> asio::awaitable<std::string> {
        ProxyConnectLimits limits;
        limits.tunnel = false;
        auto stream = co_await proxy.connect("example.com", 80, limits);
        if (!stream)
            co_return stream.error().to_string();
        co_await asio::async_write(*stream, asio::buffer(std::string("HELLO")), asio::use_awaitable);
        std::string answer(5, '\0');
        co_await asio::async_read(*stream, asio::buffer(answer), asio::use_awaitable);
        co_return answer;
    }());
    EXPECT_EQ(after, "READY");
    EXPECT_EQ(std::string(fake.received.begin(), fake.received.end()), "HELLO");
}

TEST(DownstreamProxyTest, TargetThatIsTheProxyItselfIsRefusedWithoutTraffic) {
    asio::io_context io;
    auto acceptor = net_testing::loopback_acceptor(io);
    const auto port = acceptor.local_endpoint().port();
    const auto proxy =
        DownstreamProxy::create(config_for("127.0.0.1", port, DownstreamProxyType::Http)).value();
    const auto stream = net_testing::run(io, proxy.connect("127.0.0.1", port));
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().message(), "Failed after 1 attempts: Circular proxy chain detected");
    acceptor.non_blocking(true);
    boost::system::error_code ec;
    acceptor.accept(ec);
    EXPECT_EQ(ec, asio::error::would_block);  // nobody connected
}

TEST(DownstreamProxyTest, LoopbackTargetOnAProxyPortOnlyWarns) {
    const auto proxy =
        DownstreamProxy::create(config_for("10.0.0.1", 3128, DownstreamProxyType::Http)).value();
    const net_testing::LogCapture log;
    EXPECT_FALSE(proxy.is_circular_chain("127.0.0.1", 8800));
    EXPECT_TRUE(log.contains("Potential circular proxy chain: target 127.0.0.1:8800 points to localhost"));
}

TEST(DownstreamProxyTest, HttpConnectSendsTheExactHeadAndKeepsBytesAfterTheAnswer) {
    asio::io_context io;
    FakeProxy fake(io);
    const auto proxy = DownstreamProxy::create(config_for("127.0.0.1", fake.port(), DownstreamProxyType::Http,
                                                          DownstreamProxyAuth{"user", "pass"}))
                           .value();
    const std::string head =
        "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n"
        "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n";
    // The answer and the target's first bytes arrive in one segment.
    const auto outcome = connect_through(
        io, proxy, fake, {{head.size(), proxy_bytes_of("HTTP/1.1 200 Connection established\r\n\r\nHELLO")}},
        "example.com", 443, 5);
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().to_string();
    EXPECT_EQ(std::string(fake.received.begin(), fake.received.end()), head);
    EXPECT_EQ(outcome.after, "HELLO");
}

TEST(DownstreamProxyTest, HttpConnectWithoutCredentialsSendsTwoLines) {
    EXPECT_EQ(build_connect_request("example.com", 80, std::nullopt),
              "CONNECT example.com:80 HTTP/1.1\r\nHost: example.com:80\r\n\r\n");
    EXPECT_EQ(build_connect_request("::1", 443, std::nullopt),
              "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n");
}

TEST(DownstreamProxyTest, JudgesTheAnswerByItsStatusCode) {
    struct Row {
        const char* answer;
        const char* error;  // nullptr: tunnel open
    };
    const Row rows[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", nullptr},
        {"HTTP/1.0 200 OK\n\n", nullptr},
        {"HTTP/1.1 204 No Content\r\n\r\n", nullptr},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "Downstream authentication failed"},
        {"HTTP/1.1 403 Forbidden\r\n\r\n",
         "Downstream proxy failed: CONNECT request failed: HTTP/1.1 403 Forbidden"},
        {"HTTP/1.1 502 upstream said 200\r\n\r\n",
         "Downstream proxy failed: CONNECT request failed: HTTP/1.1 502 upstream said 200"},
        {"SSH-2.0-200 407\r\n\r\n", "Downstream proxy failed: CONNECT request failed: SSH-2.0-200 407"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        const auto checked = check_connect_response(row.answer);
        if (row.error == nullptr) {
            EXPECT_TRUE(checked.has_value());
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().to_string(), row.error);
        }
    }
}

TEST(DownstreamProxyTest, HttpConnectFailuresReachTheCaller) {
    struct Row {
        const char* name;
        std::string answer;
        bool close_after;
        const char* message;
    };
    const Row rows[] = {
        {"407", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false,
         "Failed after 1 attempts: Downstream authentication failed"},
        {"head too large", "HTTP/1.1 200 OK\r\n" + std::string(9000, 'a'), false,
         "Failed after 1 attempts: Downstream proxy failed: CONNECT response too large"},
        {"closed early", "HTTP/1.1 200 OK\r\n", true,
         "Failed after 1 attempts: Downstream proxy failed: Connection closed while reading CONNECT "
         "response"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        asio::io_context io;
        FakeProxy fake(io);
        const auto proxy =
            DownstreamProxy::create(config_for("127.0.0.1", fake.port(), DownstreamProxyType::Http)).value();
        const std::size_t head_size = build_connect_request("example.com", 443, std::nullopt).size();
        // A named closure: the coroutine refers to its captures, so it must outlive the run.
        const auto answer_connect = [&]() -> asio::awaitable<void> {
            auto socket = co_await fake.acceptor.async_accept(asio::use_awaitable);
            Bytes got(head_size);
            co_await asio::async_read(socket, asio::buffer(got), asio::use_awaitable);
            co_await asio::async_write(socket, asio::buffer(row.answer), asio::use_awaitable);
            if (row.close_after) {
                socket.close();
                co_return;
            }
            std::array<char, 64> rest{};
            co_await socket.async_read_some(asio::buffer(rest), asio::as_tuple(asio::use_awaitable));
        };
        asio::co_spawn(io, answer_connect(), asio::detached);
        const auto stream = net_testing::run(io, proxy.connect("example.com", 443));
        ASSERT_FALSE(stream.has_value());
        EXPECT_EQ(stream.error().kind(), utils::HttpError::Kind::DownstreamProxyFailed);
        EXPECT_EQ(stream.error().message(), row.message);
    }
}

TEST(DownstreamProxyTest, Socks5WithoutCredentialsSendsTheExactBytes) {
    asio::io_context io;
    FakeProxy fake(io);
    const auto proxy =
        DownstreamProxy::create(config_for("127.0.0.1", fake.port(), DownstreamProxyType::Socks5)).value();
    const Bytes reply{0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x1F, 0x90, 'D', 'A', 'T', 'A'};
    const auto outcome =
        connect_through(io, proxy, fake, {{3, {0x05, 0x00}}, {10, reply}}, "10.0.0.1", 443, 4);
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().to_string();
    EXPECT_EQ(fake.received,
              (Bytes{0x05, 0x01, 0x00, 0x05, 0x01, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x01, 0x01, 0xBB}));
    EXPECT_EQ(outcome.after, "DATA");
}

TEST(DownstreamProxyTest, Socks5WithCredentialsAndADomainTarget) {
    asio::io_context io;
    FakeProxy fake(io);
    const auto proxy =
        DownstreamProxy::create(config_for("127.0.0.1", fake.port(), DownstreamProxyType::Socks5,
                                           DownstreamProxyAuth{"user", "pass"}))
            .value();
    // Bound address of the domain type with 7 bytes: the reply is complete after 14 bytes.
    const Bytes reply{0x05, 0x00, 0x00, 0x03, 7, 'b', 'o', 'u', 'n', 'd', 'e', 'd', 0x00, 0x50, 'X'};
    const auto outcome = connect_through(
        io, proxy, fake, {{4, {0x05, 0x02}}, {11, {0x01, 0x00}}, {18, reply}}, "example.com", 80, 1);
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().to_string();
    Bytes expected{0x05, 0x02, 0x00, 0x02, 0x01, 4,    'u',  's',  'e',  'r',
                   4,    'p',  'a',  's',  's',  0x05, 0x01, 0x00, 0x03, 11};
    const std::string host = "example.com";
    expected.insert(expected.end(), host.begin(), host.end());
    expected.insert(expected.end(), {0x00, 0x50});
    EXPECT_EQ(fake.received, expected);
    EXPECT_EQ(outcome.after, "X");
}

TEST(DownstreamProxyTest, Socks5Failures) {
    struct Row {
        const char* name;
        std::optional<DownstreamProxyAuth> auth;
        std::vector<Step> steps;
        const char* message;
    };
    const Row rows[] = {
        {"server wants credentials we do not have",
         std::nullopt,
         {{3, {0x05, 0x02}}},
         "Failed after 1 attempts: Downstream proxy failed: Proxy requires authentication but no credentials "
         "provided"},
        {"server accepts no method",
         std::nullopt,
         {{3, {0x05, 0xFF}}},
         "Failed after 1 attempts: Downstream authentication failed"},
        {"wrong version",
         std::nullopt,
         {{3, {0x04, 0x00}}},
         "Failed after 1 attempts: Downstream proxy failed: Invalid SOCKS5 version in response: expected "
         "0x05, got 0x04"},
        {"unknown method",
         std::nullopt,
         {{3, {0x05, 0x03}}},
         "Failed after 1 attempts: Downstream proxy failed: Unknown auth method selected: 0x03"},
        {"credentials refused",
         DownstreamProxyAuth{"u", "p"},
         {{4, {0x05, 0x02}}, {5, {0x01, 0x01}}},
         "Failed after 1 attempts: Downstream authentication failed"},
        {"connect refused",
         std::nullopt,
         {{3, {0x05, 0x00}}, {10, {0x05, 0x05, 0x00, 0x01}}},
         "Failed after 1 attempts: Downstream proxy failed: SOCKS5 CONNECT failed with reply code: 0x05"},
        {"unknown address type",
         std::nullopt,
         {{3, {0x05, 0x00}}, {10, {0x05, 0x00, 0x00, 0x07}}},
         "Failed after 1 attempts: Downstream proxy failed: Unknown address type in SOCKS5 response: 0x07"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        asio::io_context io;
        FakeProxy fake(io);
        const auto proxy = DownstreamProxy::create(
                               config_for("127.0.0.1", fake.port(), DownstreamProxyType::Socks5, row.auth))
                               .value();
        const auto outcome = connect_through(io, proxy, fake, row.steps, "10.0.0.1", 443);
        ASSERT_FALSE(outcome.result.has_value());
        EXPECT_EQ(outcome.result.error().message(), row.message);
    }
}

TEST(DownstreamProxyTest, Socks5ConnectRequestForms) {
    Bytes v6{0x05, 0x01, 0x00, 0x04};
    v6.insert(v6.end(), 15, 0x00);
    v6.insert(v6.end(), {0x01, 0x01, 0xBB});
    EXPECT_EQ(build_socks5_connect_request("::1", 443).value(), v6);
    EXPECT_EQ(build_socks5_connect_request("[::1]", 443).value(), v6);
    EXPECT_EQ(build_socks5_connect_request("[1.2.3.4]", 80).value()[3], 0x03);  // not an IPv6 literal
    EXPECT_EQ(build_socks5_connect_request("10.0.0.1", 443).value(),
              (Bytes{0x05, 0x01, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x01, 0x01, 0xBB}));
    EXPECT_FALSE(build_socks5_connect_request(std::string(256, 'a'), 80).has_value());
}

TEST(DownstreamProxyTest, FindsTheEndOfTheHead) {
    EXPECT_EQ(find_header_end(std::string_view("HTTP/1.1 200 OK\r\n\r\nrest")), 19u);
    EXPECT_EQ(find_header_end(std::string_view("HTTP/1.0 200 OK\n\nrest")), 17u);
    EXPECT_EQ(find_header_end(std::string_view("a\n\nb\r\n\r\n")), 3u);
    EXPECT_FALSE(find_header_end(std::string_view("HTTP/1.1 200 OK\r\n")).has_value());
}

// A TLS proxy with a certificate from a throwaway authority (trusted by nobody) that answers
// every CONNECT with 200.
std::shared_ptr<const TlsServerConfig> throwaway_tls_config() {
    const auto ca = crypto::RootCA::generate();
    EXPECT_TRUE(ca.has_value());
    const auto leaf = crypto::generate_domain_cert(*ca, "127.0.0.1");
    EXPECT_TRUE(leaf.has_value());
    auto config = TlsServerConfigBuilder()
                      .with_cert_chain({*crypto::CertUtil::parse_certificate_pem(leaf->cert_pem)})
                      .with_private_key(*crypto::CertUtil::parse_private_key_pem(leaf->key_pem))
                      .build();
    EXPECT_TRUE(config.has_value());
    return *config;
}

asio::awaitable<void> serve_tls_proxy(tcp::acceptor& acceptor, std::shared_ptr<const TlsServerConfig> config,
                                      std::string& head) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    auto tls = co_await TlsServer::accept(std::move(config), std::move(socket));
    if (!tls)
        co_return;
    std::array<char, 1024> piece{};
    while (head.find("\r\n\r\n") == std::string::npos) {
        auto [ec, n] =
            co_await tls->async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return;
        head.append(piece.data(), n);
    }
    co_await asio::async_write(*tls, asio::buffer(std::string_view("HTTP/1.1 200 OK\r\n\r\n")),
                               asio::as_tuple(asio::use_awaitable));
    co_await tls->async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
}

TEST(DownstreamProxyTest, HttpsProxyThatAnswers200StillFails) {
    asio::io_context io;
    auto acceptor = net_testing::loopback_acceptor(io);
    auto config = config_for("127.0.0.1", acceptor.local_endpoint().port(), DownstreamProxyType::Https,
                             DownstreamProxyAuth{"u", "p"});
    config.tls_insecure = true;
    const net_testing::LogCapture log;
    const auto proxy = DownstreamProxy::create(config).value();
    EXPECT_TRUE(proxy.has_tls_connector());
    EXPECT_TRUE(log.contains("TLS certificate verification disabled for downstream proxy"));
    std::string head;
    asio::co_spawn(io, serve_tls_proxy(acceptor, throwaway_tls_config(), head), asio::detached);
    const auto stream = net_testing::run(io, proxy.connect("example.com", 443));
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(
        stream.error().message(),
        "Failed after 1 attempts: Internal error: HTTPS proxy support requires architecture refactoring to "
        "return TLS stream");
    EXPECT_EQ(head, build_connect_request("example.com", 443, DownstreamProxyAuth{"u", "p"}));
}

TEST(DownstreamProxyTest, HttpsProxyCertificateIsVerifiedUnlessInsecure) {
    asio::io_context io;
    auto acceptor = net_testing::loopback_acceptor(io);
    const auto proxy = DownstreamProxy::create(config_for("127.0.0.1", acceptor.local_endpoint().port(),
                                                          DownstreamProxyType::Https))
                           .value();
    std::string head;
    asio::co_spawn(io, serve_tls_proxy(acceptor, throwaway_tls_config(), head), asio::detached);
    const auto stream = net_testing::run(io, proxy.connect("example.com", 443));
    ASSERT_FALSE(stream.has_value());
    EXPECT_TRUE(stream.error().message().starts_with(
        "Failed after 1 attempts: TLS handshake failed: Failed to establish TLS connection to proxy: "))
        << stream.error().message();
    EXPECT_TRUE(head.empty());
}

}  // namespace
}  // namespace kestrow::net
