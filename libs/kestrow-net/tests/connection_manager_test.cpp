#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <atomic>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "kestrow/net/connection_manager.hpp"
#include "kestrow/net/tcp_connect.hpp"
#include "kestrow/net/upstream_route_key.hpp"
#include "net_test_support.hpp"

namespace kestrow::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// DNS configuration with one global mapping per entry.
rules::dns::DnsConfigs global_mappings(std::initializer_list<std::pair<const char*, const char*>> entries) {
    rules::dns::DnsConfigs configs;
    for (const auto& [host, ip] : entries)
        configs.global_hosts[host] = rules::dns::DnsHostEntry{ip, true};
    return configs;
}

ConnectionManager manager_with_lookup(ConnectionManager::Lookup lookup) {
    ConnectionManager manager;
    manager.lookup = std::move(lookup);
    return manager;
}

ConnectionManager::Lookup lookup_must_not_run() {
    return
        [](const std::string& name, std::uint16_t) -> std::expected<std::vector<tcp::endpoint>, std::string> {
            ADD_FAILURE() << "unexpected lookup of " << name;
            return std::unexpected(std::string("unexpected"));
        };
}

TEST(ConnectionManagerTest, ParsesTargets) {
    struct Row {
        const char* target;
        const char* host;
        std::uint16_t port;
    };
    const Row good[] = {
        {"example.com:443", "example.com", 443},
        {"[::1]:8443", "::1", 8443},
        {"::1:443", "::1", 443},
        {"2001:db8::1", "2001:db8:", 1},
        {":80", "", 80},
        {"h:+80", "h", 80},
        {"[not-v6]:1", "not-v6", 1},
    };
    for (const auto& row : good) {
        SCOPED_TRACE(row.target);
        const auto parsed = ConnectionManager::parse_host_port(row.target);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
        EXPECT_EQ(parsed->first, row.host);
        EXPECT_EQ(parsed->second, row.port);
    }
    const std::pair<const char*, const char*> bad[] = {
        {"example.com", "Invalid HTTP request: 缺少端口: example.com"},
        {"[::1]", "Invalid HTTP request: 无效IPv6地址格式: [::1]"},
        {"[::1", "Invalid HTTP request: 无效IPv6地址格式: [::1"},
        {"[::1]x80", "Invalid HTTP request: 无效IPv6地址格式: [::1]x80"},
        {"[::1]:", "Invalid HTTP request: 无效端口: [::1]:"},
        {"h:65536", "Invalid HTTP request: 无效端口: h:65536"},
        {"h:-1", "Invalid HTTP request: 无效端口: h:-1"},
        {"h:+", "Invalid HTTP request: 无效端口: h:+"},
        {"h:++1", "Invalid HTTP request: 无效端口: h:++1"},
        {"h: 80", "Invalid HTTP request: 无效端口: h: 80"},
    };
    for (const auto& [target, error] : bad) {
        SCOPED_TRACE(target);
        const auto parsed = ConnectionManager::parse_host_port(target);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().to_string(), error);
    }
}

TEST(ConnectionManagerTest, SelectsOverrides) {
    auto configs = global_mappings({{"api.test", "10.0.0.9"}});
    const auto rule = select_dns_override("api.test", false, &configs, std::string(" 10.1.1.1 "));
    EXPECT_EQ(rule, (DnsSelection{"10.1.1.1", core::DnsSource::Rule}));
    const auto blank_rule = select_dns_override("api.test", false, &configs, std::string(" \t"));
    EXPECT_EQ(blank_rule, (DnsSelection{"10.0.0.9", core::DnsSource::GlobalConfig}));
    EXPECT_FALSE(select_dns_override("api.test", true, &configs, std::nullopt).has_value());
    EXPECT_EQ(select_dns_override("api.test", true, &configs, std::string("10.1.1.1"))->source,
              core::DnsSource::Rule);
    EXPECT_FALSE(select_dns_override("other.test", false, &configs, std::nullopt).has_value());
    EXPECT_FALSE(select_dns_override("api.test", false, nullptr, std::nullopt).has_value());
}

TEST(ConnectionManagerTest, RouteKeysFollowTheirInputs) {
    auto configs = global_mappings({{"api.test", "10.0.0.9"}});
    const auto first = build_upstream_route_key("api.test:443", nullptr, &configs, std::nullopt).value();
    EXPECT_EQ(first, (UpstreamRouteKey{"api.test:443", "10.0.0.9", false, false}));
    configs.global_hosts["api.test"].ip = "10.0.0.10";
    const auto second = build_upstream_route_key("api.test:443", nullptr, &configs, std::nullopt).value();
    EXPECT_NE(first, second);
    EXPECT_NE(build_upstream_route_key("API.test:443", nullptr, &configs, std::nullopt).value(), second);

    DownstreamProxyConfig proxy_config;
    proxy_config.host = "10.0.0.1";
    proxy_config.port = 3128;
    proxy_config.force_downstream_dns = true;
    const auto proxy = std::make_shared<const DownstreamProxy>(DownstreamProxy::create(proxy_config).value());
    EXPECT_EQ(build_upstream_route_key("api.test:443", proxy, &configs, std::nullopt).value(),
              (UpstreamRouteKey{"api.test:443", std::nullopt, true, true}));
    EXPECT_FALSE(build_upstream_route_key("api.test", proxy, &configs, std::nullopt).has_value());
}

TEST(ConnectionManagerTest, IpLiteralConnectsWithoutLookup) {
    asio::io_context io;
    auto acceptor = net_testing::loopback_acceptor(io);
    const auto port = acceptor.local_endpoint().port();
    const auto manager = manager_with_lookup(lookup_must_not_run());
    const net_testing::LogCapture log;
    auto result = net_testing::run(
        io, manager.connect_to_target_simple(fmt::format("127.0.0.1:{}", port), nullptr, nullptr));
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(result->server_addr, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ASSERT_TRUE(result->dns_result.has_value());
    EXPECT_EQ(result->dns_result->domain, "127.0.0.1");
    EXPECT_EQ(result->dns_result->ip, "127.0.0.1");
    EXPECT_EQ(result->dns_result->source, core::DnsSource::SystemResolver);
    EXPECT_FALSE(result->downstream_proxy_addr.has_value());
    EXPECT_TRUE(log.contains(fmt::format("[DNS] 跳过解析（已是IP地址）| host=127.0.0.1 port={}", port)));
    EXPECT_TRUE(log.contains("[TCP] 连接成功 | target=127.0.0.1:"));
}

TEST(ConnectionManagerTest, GlobalMappingConnectsToTheLiteral) {
    asio::io_context io;
    auto acceptor = net_testing::loopback_acceptor(io);
    const auto port = acceptor.local_endpoint().port();
    auto configs = global_mappings({{"mapped.test", "127.0.0.1"}});
    const auto manager = manager_with_lookup(lookup_must_not_run());
    auto result = net_testing::run(
        io, manager.connect_to_target_simple(fmt::format("mapped.test:{}", port), nullptr, &configs));
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(result->dns_result->domain, "mapped.test");
    EXPECT_EQ(result->dns_result->ip, "127.0.0.1");
    EXPECT_EQ(result->dns_result->source, core::DnsSource::GlobalConfig);
}

TEST(ConnectionManagerTest, TriesEveryResolvedAddressInOrder) {
    asio::io_context io;
    auto acceptor = net_testing::loopback_acceptor(io);
    const auto port = acceptor.local_endpoint().port();
    // As when "localhost" resolves to ::1 first while the server listens on 127.0.0.1 only.
    const auto manager = manager_with_lookup(
        [port](const std::string&, std::uint16_t) -> std::expected<std::vector<tcp::endpoint>, std::string> {
            return std::vector<tcp::endpoint>{{asio::ip::make_address("::1"), port},
                                              {asio::ip::make_address("127.0.0.1"), port}};
        });
    auto result = net_testing::run(
        io, manager.connect_to_target_simple(fmt::format("dual.test:{}", port), nullptr, nullptr));
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(result->server_addr.address().to_string(), "127.0.0.1");
    EXPECT_EQ(result->dns_result->domain, "dual.test");
    EXPECT_EQ(result->dns_result->ip, "127.0.0.1");
}

TEST(ConnectionManagerTest, SystemResolverReachesLocalhost) {
    asio::io_context io;
    auto acceptor = net_testing::loopback_acceptor(io);
    const auto port = acceptor.local_endpoint().port();
    const ConnectionManager manager;
    auto result = net_testing::run(
        io, manager.connect_to_target_simple(fmt::format("localhost:{}", port), nullptr, nullptr));
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(result->server_addr.address().to_string(), "127.0.0.1");
}

TEST(ConnectionManagerTest, LookupFailures) {
    struct Row {
        const char* name;
        ConnectionManager::Lookup lookup;
        const char* error;
    };
    const Row rows[] = {
        {"lookup error",
         [](const std::string&, std::uint16_t) -> std::expected<std::vector<tcp::endpoint>, std::string> {
             return std::unexpected(std::string("Name or service not known"));
         },
         "Connection failed: DNS解析失败 nowhere.test:80: Name or service not known"},
        {"no addresses",
         [](const std::string&, std::uint16_t) -> std::expected<std::vector<tcp::endpoint>, std::string> {
             return std::vector<tcp::endpoint>{};
         },
         "Connection failed: DNS解析无结果: nowhere.test:80"},
        {"slow lookup",
         [](const std::string&, std::uint16_t) -> std::expected<std::vector<tcp::endpoint>, std::string> {
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             return std::vector<tcp::endpoint>{};
         },
         "Connection failed: DNS解析超时: nowhere.test:80"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto manager = manager_with_lookup(row.lookup);
        manager.dns_timeout = std::chrono::milliseconds(50);
        const auto result =
            net_testing::run(manager.connect_to_target_simple("nowhere.test:80", nullptr, nullptr));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(), row.error);
    }
}

TEST(ConnectionManagerTest, RefusedConnectNamesTheAddress) {
    asio::io_context io;
    std::uint16_t port = 0;
    {
        auto acceptor = net_testing::loopback_acceptor(io);
        port = acceptor.local_endpoint().port();
    }  // closed again: nothing listens there now
    const ConnectionManager manager;
    const auto result = net_testing::run(
        io, manager.connect_to_target_simple(fmt::format("127.0.0.1:{}", port), nullptr, nullptr));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(),
              fmt::format("Connection failed: TCP连接失败 127.0.0.1:{}: Connection refused", port));
}

TEST(ConnectionManagerTest, ASlowLookupHoldsUpNoOtherConnect) {
    asio::io_context io;
    auto acceptor = net_testing::loopback_acceptor(io);
    const auto port = acceptor.local_endpoint().port();
    std::promise<void> fast_connected;
    const std::shared_future<void> fast_done = fast_connected.get_future().share();
    // The slow name's lookup only finishes once the other connect has completed; were lookups run
    // one after another (or on the I/O thread), it would wait in vain.
    const auto manager = manager_with_lookup(
        [fast_done, port](const std::string& name,
                          std::uint16_t) -> std::expected<std::vector<tcp::endpoint>, std::string> {
            if (name == "slow.test" &&
                fast_done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                return std::unexpected(std::string("the other connect was held up"));
            }
            return std::vector<tcp::endpoint>{{asio::ip::make_address("127.0.0.1"), port}};
        });
    std::optional<utils::Result<ConnectionResult>> slow_result;
    auto slow = [&]() -> asio::awaitable<void> {
        slow_result.emplace(
            co_await manager.connect_to_target_simple(fmt::format("slow.test:{}", port), nullptr, nullptr));
    };
    asio::co_spawn(io, slow(), asio::detached);
    auto fast = [&]() -> asio::awaitable<utils::Result<ConnectionResult>> {
        auto result =
            co_await manager.connect_to_target_simple(fmt::format("fast.test:{}", port), nullptr, nullptr);
        fast_connected.set_value();
        co_return result;
    };
    // Runs until both connects have finished.
    const auto fast_result = net_testing::run(io, fast());
    EXPECT_TRUE(fast_result.has_value());
    ASSERT_TRUE(slow_result.has_value());
    EXPECT_TRUE(slow_result->has_value()) << slow_result->error().to_string();
}

// A listener whose accept queue is full: the kernel drops further connection attempts, so a
// connect neither succeeds nor fails until something ends it.
struct FullAcceptQueue {
    explicit FullAcceptQueue(asio::io_context& io) : acceptor(io) {
        const tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(local.protocol());
        acceptor.bind(local);
        acceptor.listen(0);
        // Filled with plain non-blocking connects (Asio's own connect would wait for them).
        for (int i = 0; i < 2; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            EXPECT_GE(fd, 0);
            fillers.emplace_back(io, tcp::v4(), fd);  // owns and closes the descriptor
            const auto target = acceptor.local_endpoint();
            ::connect(fd, target.data(), static_cast<socklen_t>(target.size()));
        }
    }
    tcp::acceptor acceptor;
    std::vector<tcp::socket> fillers;
};

TEST(ConnectionManagerTest, ConnectLimitGivesConnectionTimeout) {
    asio::io_context io;
    FullAcceptQueue full(io);
    ConnectionManager manager;
    manager.connect_timeout = std::chrono::milliseconds(300);
    const auto result = net_testing::run(
        io, manager.connect_to_target_simple(
                fmt::format("127.0.0.1:{}", full.acceptor.local_endpoint().port()), nullptr, nullptr));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "Connection timeout");
}

// Cancelling the coroutine that connects ends the pending connect at once, long before its limit.
TEST(ConnectionManagerTest, CancellingTheCallerEndsThePendingConnect) {
    asio::io_context io;
    FullAcceptQueue full(io);
    asio::cancellation_signal cancel;
    std::optional<std::expected<TcpConnected, TcpConnectFailure>> outcome;
    auto connecting = [&]() -> asio::awaitable<void> {
        std::vector<tcp::endpoint> addresses(1, full.acceptor.local_endpoint());
        auto connected = co_await connect_in_order(std::move(addresses), std::chrono::hours(1));
        outcome.emplace(std::move(connected));
    };
    asio::co_spawn(io, connecting(), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    asio::steady_timer soon(io, std::chrono::milliseconds(20));
    soon.async_wait([&](const boost::system::error_code&) { cancel.emit(asio::cancellation_type::all); });
    io.run();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_FALSE(outcome->error().timed_out);
    EXPECT_EQ(outcome->error().address, full.acceptor.local_endpoint());
}

// A fake HTTP proxy that records the CONNECT head and opens the tunnel.
asio::awaitable<void> accept_connect(tcp::acceptor& acceptor, std::string& head) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    std::array<char, 1024> piece{};
    while (head.find("\r\n\r\n") == std::string::npos) {
        const auto n = co_await socket.async_read_some(asio::buffer(piece), asio::use_awaitable);
        head.append(piece.data(), n);
    }
    co_await asio::async_write(socket, asio::buffer(std::string_view("HTTP/1.1 200 OK\r\n\r\n")),
                               asio::use_awaitable);
    co_await socket.async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
}

struct ProxyRun {
    utils::Result<ConnectionResult> result;
    std::string head;
    tcp::endpoint proxy_address;
};

ProxyRun connect_via_fake_proxy(bool force_downstream_dns, const rules::dns::DnsConfigs* configs,
                                std::optional<std::string> rule_dns_ip, std::string target) {
    asio::io_context io;
    auto acceptor = net_testing::loopback_acceptor(io);
    DownstreamProxyConfig config;
    config.host = "127.0.0.1";
    config.port = acceptor.local_endpoint().port();
    config.force_downstream_dns = force_downstream_dns;
    const auto proxy = std::make_shared<const DownstreamProxy>(DownstreamProxy::create(config).value());
    ProxyRun run{std::unexpected(utils::HttpError::Internal("not run")), {}, acceptor.local_endpoint()};
    asio::co_spawn(io, accept_connect(acceptor, run.head), asio::detached);
    const auto manager = manager_with_lookup(lookup_must_not_run());
    run.result = net_testing::run(io, [&]() -> asio::awaitable<utils::Result<ConnectionResult>> {
        auto result =
            co_await manager.connect_to_target_simple_with_rule_dns(target, proxy, configs, rule_dns_ip);
        if (result)
            result->stream.close();
        co_return result;
    }());
    return run;
}

TEST(ConnectionManagerTest, HostNameThroughTheProxyHasNoDnsResult) {
    const auto run = connect_via_fake_proxy(false, nullptr, std::nullopt, "example.com:443");
    ASSERT_TRUE(run.result.has_value()) << run.result.error().to_string();
    EXPECT_TRUE(run.head.starts_with("CONNECT example.com:443 HTTP/1.1\r\n"));
    EXPECT_EQ(run.result->server_addr, tcp::endpoint(asio::ip::make_address("0.0.0.0"), 443));
    EXPECT_FALSE(run.result->dns_result.has_value());
    EXPECT_EQ(run.result->dns_ms, 0u);
    EXPECT_EQ(run.result->downstream_proxy_addr, run.proxy_address);
}

TEST(ConnectionManagerTest, ForcedDownstreamDnsSkipsOnlyTheGlobalMapping) {
    auto configs = global_mappings({{"example.com", "10.9.9.9"}});
    const auto global_skipped = connect_via_fake_proxy(true, &configs, std::nullopt, "example.com:443");
    ASSERT_TRUE(global_skipped.result.has_value());
    EXPECT_TRUE(global_skipped.head.starts_with("CONNECT example.com:443 "));

    const auto global_used = connect_via_fake_proxy(false, &configs, std::nullopt, "example.com:443");
    ASSERT_TRUE(global_used.result.has_value());
    EXPECT_TRUE(global_used.head.starts_with("CONNECT 10.9.9.9:443 "));
    EXPECT_EQ(global_used.result->server_addr, tcp::endpoint(asio::ip::make_address("10.9.9.9"), 443));
    EXPECT_EQ(global_used.result->dns_result,
              (core::DnsResult{"example.com", "10.9.9.9", 0, core::DnsSource::GlobalConfig}));

    const auto rule = connect_via_fake_proxy(true, &configs, std::string("::1"), "example.com:443");
    ASSERT_TRUE(rule.result.has_value());
    EXPECT_TRUE(rule.head.starts_with("CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n"));
    EXPECT_EQ(rule.result->dns_result, (core::DnsResult{"example.com", "::1", 0, core::DnsSource::Rule}));
}

}  // namespace
}  // namespace kestrow::net
