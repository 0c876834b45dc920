#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "kestrow/core/breakpoint/breakpoint_manager.hpp"
#include "kestrow/core/config_store/config_store.hpp"
#include "kestrow/core/config_store/config_store_globals.hpp"
#include "kestrow/core/protocol_stack.hpp"
#include "kestrow/core/proxy_context.hpp"
#include "kestrow/core/proxy_manager.hpp"
#include "kestrow/core/status_page.hpp"
#include "kestrow/metrics/metrics.hpp"
#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"
#include "kestrow/test_support/log_capture.hpp"
#include "manager_test_support.hpp"

namespace kestrow::core {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing::ConnectionRecordingHooks;
using testing::IoThreads;
using testing::ScopedEnv;
using testing::TempDir;

// Detects nothing, like the placeholder stack start-up uses until the engines exist.
class DetectNothingStack final : public ProtocolStack {
  public:
    Task<utils::Result<DetectedProtocol>> detect_protocol(tcp::socket&,
                                                          std::chrono::steady_clock::time_point&) override {
        co_return DetectedProtocol::Unknown;
    }
    Task<utils::Result<Sessions>> handle_http1(ProxyContext&) override { co_return Sessions{}; }
    Task<utils::Result<Sessions>> handle_tls(ProxyContext&) override { co_return Sessions{}; }
    Task<utils::Result<Sessions>> handle_socks5(ProxyContext&, std::string) override { co_return Sessions{}; }
};

// Takes every connection for HTTP/1 and keeps the breakpoint manager each one was given.
class BreakpointRecordingStack final : public ProtocolStack {
  public:
    Task<utils::Result<DetectedProtocol>> detect_protocol(tcp::socket&,
                                                          std::chrono::steady_clock::time_point&) override {
        co_return DetectedProtocol::Http1;
    }
    Task<utils::Result<Sessions>> handle_http1(ProxyContext& context) override {
        const std::lock_guard guard(lock_);
        seen_.push_back(context.routing.breakpoints);
        co_return Sessions{};
    }
    Task<utils::Result<Sessions>> handle_tls(ProxyContext&) override { co_return Sessions{}; }
    Task<utils::Result<Sessions>> handle_socks5(ProxyContext&, std::string) override { co_return Sessions{}; }

    std::vector<std::shared_ptr<breakpoint::BreakpointManager>> seen() const {
        const std::lock_guard guard(lock_);
        return seen_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<breakpoint::BreakpointManager>> seen_;
};

// The instance lock kept in memory: the manager's use of it, without the file the application's
// lock keeps (that one has tests of its own).
class InMemoryInstanceLock final : public InstanceLockInterface {
  public:
    utils::Result<void> acquire(std::uint16_t port, std::string_view process_type) override {
        const std::lock_guard guard(lock_);
        if (record_) {
            return std::unexpected(utils::HttpError::ProxyAlreadyRunning());
        }
        record_ = LockInfo{.pid = static_cast<std::uint32_t>(::getpid()),
                           .port = port,
                           .process_type = std::string(process_type)};
        return {};
    }
    utils::Result<void> release() override { return force_release(); }
    utils::Result<void> force_release() override {
        const std::lock_guard guard(lock_);
        record_.reset();
        return {};
    }
    std::optional<LockInfo> check_existing() const override {
        const std::lock_guard guard(lock_);
        return record_;
    }
    bool is_port_owned_by_kestrow(std::uint16_t port) const override {
        const auto record = check_existing();
        return record && record->port == port;
    }

  private:
    mutable std::mutex lock_;
    std::optional<LockInfo> record_;
};

// --- pure functions -------------------------------------------------------------------------------

TEST(StableHash, SipHash13OfTextWithTrailingFF) {
    struct Row {
        const char* text;
        std::uint64_t expected;
    };
    // Reference values computed independently with another SipHash-1-3 implementation (key zero).
    const Row rows[] = {
        {"[]", 8720338206562488308ULL},
        {"", 3476900567878811119ULL},
        {"hello world, this is a longer text", 1660986080485589200ULL},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ProxyManager::stable_hash_of_text(row.text), row.expected) << row.text;
    }
    EXPECT_EQ(ProxyManager::stable_hash(ProxyManager::Rules{}), 8720338206562488308ULL);
}

TEST(StableHash, RuleOrderMatters) {
    rules::forward_config::ForwardRuleConfig a;
    a.id = "a";
    rules::forward_config::ForwardRuleConfig b;
    b.id = "b";
    EXPECT_NE(ProxyManager::stable_hash(ProxyManager::Rules{a, b}),
              ProxyManager::stable_hash(ProxyManager::Rules{b, a}));
    EXPECT_EQ(ProxyManager::stable_hash(ProxyManager::Rules{a, b}),
              ProxyManager::stable_hash(ProxyManager::Rules{a, b}));
}

TEST(SelfRequest, HostNamesAndPorts) {
    struct Row {
        const char* host;
        std::uint16_t port;
        bool expected;
    };
    const Row rows[] = {
        {"127.0.0.1:8800", 8800, true},    {"localhost:8800", 8800, true},
        {"0.0.0.0:8800", 8800, true},      {"[::]:8800", 8800, true},
        {"localhost", 80, true},           {"localhost", 8800, false},
        {"LOCALHOST:8800", 8800, false},   {"[::1]:8800", 8800, true},
        {"localhost:abc", 80, false},      {"localhost:+8800", 8800, true},
        {"localhost:", 80, false},         {"localhost:99999", 80, false},
        {"192.168.1.5:8800", 8800, false}, {"127.0.0.1:8801", 8800, false},
        {"localhost:0008800", 8800, true}, {"[::1]", 80, true},
        {"[::1]:8801", 8800, false},       {"[::2]:8800", 8800, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ProxyManager::is_self_request(row.host, row.port), row.expected)
            << row.host << " " << row.port;
    }
}

TEST(StatusPage, WhichRequestsGetIt) {
    struct Row {
        const char* name;
        const char* request;
        bool expected;
    };
    const Row rows[] = {
        {"plain root", "GET / HTTP/1.1\r\nHost: 127.0.0.1:8800\r\n\r\n", true},
        {"header name in capitals", "GET / HTTP/1.1\r\nHOST: localhost:8800\r\n\r\n", true},
        {"only the first Host line counts",
         "GET / HTTP/1.1\r\nHost: example.com\r\nHost: 127.0.0.1:8800\r\n\r\n", false},
        {"certificate download", "GET /ssl HTTP/1.1\r\nHost: 127.0.0.1:8800\r\n\r\n", false},
        {"certificate download with query", "GET /ssl?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8800\r\n\r\n", false},
        {"certificate file", "GET /ssl/ca.pem HTTP/1.1\r\nHost: 127.0.0.1:8800\r\n\r\n", false},
        {"absolute form ending in /ssl",
         "GET http://127.0.0.1:8800/ssl HTTP/1.1\r\nHost: 127.0.0.1:8800\r\n\r\n", false},
        {"no Host line", "GET / HTTP/1.1\r\n\r\n", false},
        {"another host", "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n", false},
        {"bare line feeds", "GET / HTTP/1.1\nHost: 127.0.0.1:8800\n\n", true},
        {"absolute form naming the proxy, Host another",
         "GET http://127.0.0.1:8800/ HTTP/1.1\r\nHost: example.com\r\n\r\n", true},
        {"absolute form naming another, Host the proxy",
         "GET http://example.com/ HTTP/1.1\r\nHost: 127.0.0.1:8800\r\n\r\n", false},
        {"absolute form naming the proxy without Host", "GET http://localhost:8800/ HTTP/1.1\r\n\r\n", true},
        // A CONNECT asks for a tunnel whatever its Host line says (some clients name the proxy there).
        {"CONNECT with Host the proxy", "CONNECT example.com:443 HTTP/1.1\r\nHost: 127.0.0.1:8800\r\n\r\n",
         false},
        {"CONNECT to the proxy itself", "CONNECT 127.0.0.1:8800 HTTP/1.1\r\nHost: 127.0.0.1:8800\r\n\r\n",
         false},
        {"asterisk form", "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1:8800\r\n\r\n", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(wants_status_page(row.request, 8800), row.expected) << row.name;
    }
    EXPECT_EQ(kStatusPageResponse.size(), 117u);
}

// --- the manager on loopback ----------------------------------------------------------------------

class ProxyManagerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (manager) {
            (void)io.run(manager->stop());
        }
    }

    std::filesystem::path data_file() const { return home.path() / ".kestrow" / "kestrow.dat"; }

    void build(std::uint16_t port) {
        store = config_store::ConfigStore::create(data_file(), data_file().parent_path()).value();
        ProxyManagerDeps deps;
        deps.config_store = store;
        deps.metrics = metrics;
        deps.instance_lock = std::make_shared<InMemoryInstanceLock>();
        deps.process_type = "test";
        deps.body_cache_path = home.path() / ".kestrow" / "body_cache";
        deps.protocol_stack = stack;
        deps.breakpoints = breakpoints;
        deps.hooks_factory = [this](SessionEventSender, auto, auto, auto) -> std::shared_ptr<SessionHooks> {
            return hooks;
        };
        deps.accept_executor = accept_executor;
        ProxyConfig config;
        config.host = "127.0.0.1";
        config.port = port;
        auto built = io.run(ProxyManager::from_deps(std::move(config), std::move(deps)));
        ASSERT_TRUE(built) << built.error().to_string();
        manager = std::move(*built);
    }

    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    IoThreads io;
    std::shared_ptr<config_store::ConfigStore> store;
    std::shared_ptr<ConnectionRecordingHooks> hooks = std::make_shared<ConnectionRecordingHooks>();
    std::shared_ptr<metrics::Metrics> metrics = std::make_shared<metrics::Metrics>();
    std::unique_ptr<ProxyManager> manager;
    std::shared_ptr<ProtocolStack> stack = std::make_shared<DetectNothingStack>();
    std::shared_ptr<breakpoint::BreakpointManager> breakpoints;
    asio::any_io_executor accept_executor;
};

std::string send_and_read(std::uint16_t port, std::string_view request) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code error;
    asio::read(socket, asio::dynamic_buffer(answer), error);  // until the proxy closes
    return answer;
}

TEST_F(ProxyManagerTest, StatusPageForLoopbackRequestNamingTheProxy) {
    const auto port = testing::free_port_run(1);
    build(port);
    auto started = io.run(manager->start());
    ASSERT_TRUE(started) << started.error().to_string();
    const auto answer =
        send_and_read(*started, fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", *started));
    EXPECT_EQ(answer, kStatusPageResponse);
    EXPECT_TRUE(hooks->snapshot().empty());  // answered by the loop, not reported as a connection
}

TEST_F(ProxyManagerTest, TheAcceptLoopRunsOnItsOwnRuntimeAndTellsTheHooksEachSocketsEnds) {
    // The accept loop's runtime, run by one thread of its own.
    struct AcceptRuntime {
        asio::io_context io{1};
        asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
        std::jthread thread{[this] { io.run(); }};
        ~AcceptRuntime() {
            work.reset();
            io.stop();
        }
    };
    AcceptRuntime runtime;
    accept_executor = runtime.io.get_executor();
    build(testing::free_port_run(1));
    const auto started = io.run(manager->start());
    ASSERT_TRUE(started) << started.error().to_string();

    asio::io_context client_io;
    tcp::socket client(client_io);
    client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), *started));
    const auto client_end = client.local_endpoint();
    const auto proxy_end = client.remote_endpoint();
    asio::write(client, asio::buffer(std::string_view("\x01\x02garbage")));
    for (int i = 0; i < 250 && hooks->snapshot().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto sockets = hooks->accepted_sockets();
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0].client, client_end);
    EXPECT_EQ(sockets[0].local, proxy_end);
    EXPECT_EQ(sockets[0].thread, runtime.thread.get_id());
    // The connection is served as before.
    const std::vector<std::string> expected{"accepted:TCP:Unknown", "closed:CONN1:Normal"};
    EXPECT_EQ(hooks->snapshot(), expected);
    (void)io.run(manager->stop());
    manager.reset();
}

TEST_F(ProxyManagerTest, ConnectionsWaitingTogetherAreEachServed) {
    build(testing::free_port_run(1));
    const auto started = io.run(manager->start());
    ASSERT_TRUE(started) << started.error().to_string();
    // All connected and asking before any is answered, so that the loop finds several waiting.
    constexpr int kClients = 24;
    asio::io_context client_io;
    std::vector<tcp::socket> clients;
    const auto request = fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", *started);
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back(client_io).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), *started));
        asio::write(clients.back(), asio::buffer(request));
    }
    for (auto& client : clients) {
        std::string answer;
        boost::system::error_code error;
        asio::read(client, asio::dynamic_buffer(answer), error);  // until the proxy closes
        EXPECT_EQ(answer, kStatusPageResponse);
    }
}

TEST_F(ProxyManagerTest, UnknownProtocolIsAcceptedCountedAndClosedNormally) {
    const auto port = testing::free_port_run(1);
    build(port);
    const auto started = io.run(manager->start());  // may have moved on if another test took the port
    ASSERT_TRUE(started);
    const auto answer = send_and_read(*started, "\x01\x02garbage");
    EXPECT_EQ(answer, "");
    for (int i = 0; i < 250 && hooks->snapshot().size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::vector<std::string> expected{"accepted:TCP:Unknown", "closed:CONN1:Normal"};
    EXPECT_EQ(hooks->snapshot(), expected);
    EXPECT_EQ(metrics->get_snapshot().protocol_counts.at("unknown"), 1u);
}

TEST_F(ProxyManagerTest, ConnectionsAreServedByTheGivenStackWithTheGivenBreakpointManager) {
    const auto recording = std::make_shared<BreakpointRecordingStack>();
    stack = recording;
    breakpoints = std::make_shared<breakpoint::BreakpointManager>(5);
    build(testing::free_port_run(1));
    const auto started = io.run(manager->start());
    ASSERT_TRUE(started);
    (void)send_and_read(*started, "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n");
    for (int i = 0; i < 250 && recording->seen().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto seen = recording->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], breakpoints);
}

TEST_F(ProxyManagerTest, SilentLoopbackClientDoesNotBlockAccepting) {
    const auto port = testing::free_port_run(1);
    build(port);
    const auto started = io.run(manager->start());
    ASSERT_TRUE(started);
    asio::io_context client_io;
    tcp::socket idle(client_io);
    idle.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), *started));  // sends nothing
    const auto answer =
        send_and_read(*started, fmt::format("GET / HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", *started));
    EXPECT_EQ(answer, kStatusPageResponse);
}

TEST_F(ProxyManagerTest, PortFallbackSavesTheNewPortAndLocksIt) {
    const auto base = testing::free_port_run(2);
    asio::io_context other;
    tcp::acceptor holder(other, tcp::endpoint(asio::ip::make_address("127.0.0.1"), base));
    build(base);
    auto started = io.run(manager->start());
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_EQ(*started, base + 1);
    EXPECT_EQ(io.run(manager->get_config()).port, base + 1);
    EXPECT_EQ(store->load_rule_store_blocking().proxy_config.proxy_port, base + 1);
    const auto lock = manager->instance_lock()->check_existing();
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->port, base + 1);
    EXPECT_EQ(lock->process_type, "test");

    // Serving here already: a second start is refused.
    auto again = io.run(manager->start());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), utils::HttpError::Kind::ProxyAlreadyRunning);

    ASSERT_TRUE(io.run(manager->stop()));
    EXPECT_FALSE(manager->instance_lock()->check_existing());
    // The saved port is tried first next time.
    auto restarted = io.run(manager->start());
    ASSERT_TRUE(restarted);
    EXPECT_EQ(*restarted, base + 1);
}

TEST_F(ProxyManagerTest, TenPortsHeldFailsAfterTenAttempts) {
    const auto base = testing::free_port_run(10);
    asio::io_context other;
    std::vector<tcp::acceptor> holders;
    for (int i = 0; i < 10; ++i) {
        holders.emplace_back(
            other, tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(base + i)));
    }
    build(base);
    const test_support::LogCapture log;
    auto started = io.run(manager->start());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), "Failed to bind to port after 10 attempts");
    // Each failed attempt names the system's own text, without the error kind's prefix.
    const auto failures = log.lines_with(fmt::format("Failed to bind to port {}: ", base));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].find("IO error"), std::string::npos) << failures[0];
    EXPECT_EQ(io.run(manager->get_config()).port, base);
    EXPECT_FALSE(manager->is_serving());
    auto restarted = io.run(manager->restart());
    EXPECT_FALSE(restarted);  // a restart whose start failed says so
}

TEST_F(ProxyManagerTest, StopAcceptsNoMoreConnections) {
    const auto port = testing::free_port_run(1);
    build(port);
    const auto started = io.run(manager->start());
    ASSERT_TRUE(started);
    ASSERT_TRUE(io.run(manager->stop()));
    asio::io_context client_io;
    tcp::socket socket(client_io);
    boost::system::error_code error;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), *started), error);
    EXPECT_TRUE(error);
    EXPECT_FALSE(manager->is_serving());
}

TEST_F(ProxyManagerTest, RuleEditedInDataFileIsApplied) {
    const auto port = testing::free_port_run(1);
    build(port);
    ASSERT_TRUE(io.run(manager->start()));
    const auto before = manager->forward_rules_hash()->value;

    nlohmann::ordered_json document;
    {
        std::ifstream in(data_file());
        document = nlohmann::ordered_json::parse(in);
    }
    document["forwardRules"].push_back(
        {{"id", "hand-edited"}, {"description", "added by hand"}, {"enabled", true}});
    {
        std::ofstream out(data_file(), std::ios::trunc);
        out << document.dump(2);
    }
    bool applied = false;
    for (int i = 0; i < 60 && !applied; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto rules = io.run(manager->rule_engine()->rules());
        applied = std::any_of(rules.begin(), rules.end(),
                              [](const auto& rule) { return rule.id == "hand-edited"; });
    }
    EXPECT_TRUE(applied);
    const auto rules = io.run(manager->rule_engine()->rules());
    EXPECT_EQ(manager->forward_rules_hash()->value, ProxyManager::stable_hash(rules));
    EXPECT_NE(manager->forward_rules_hash()->value, before);
}

TEST_F(ProxyManagerTest, UnchangedRulesDoNotRewriteTheDataFile) {
    build(testing::free_port_run(1));
    const auto written = std::filesystem::last_write_time(data_file());
    for (int i = 0; i < 3; ++i) {
        io.run(ProxyManager::refresh_forward_rules_from_store(store, manager->rule_engine(),
                                                              manager->forward_rules_hash()));
    }
    EXPECT_EQ(std::filesystem::last_write_time(data_file()), written);
}

TEST_F(ProxyManagerTest, BrokenDataFileKeepsTheRulesAndSettingsInForce) {
    build(testing::free_port_run(1));
    const auto refresh = [&] {
        io.run(ProxyManager::refresh_forward_rules_from_store(store, manager->rule_engine(),
                                                              manager->forward_rules_hash()));
    };
    const auto has_hand_edited_rule = [&] {
        const auto rules = io.run(manager->rule_engine()->rules());
        return std::any_of(rules.begin(), rules.end(),
                           [](const auto& rule) { return rule.id == "hand-edited"; });
    };
    nlohmann::ordered_json document;
    {
        std::ifstream in(data_file());
        document = nlohmann::ordered_json::parse(in);
    }
    document["forwardRules"].push_back(
        {{"id", "hand-edited"}, {"description", "added by hand"}, {"enabled", true}});
    document["rateLimits"] = {{"requestSpeed", {{"max", 4096}}}};
    document["ruleSettings"] = {{"enableLogging", false}};
    document["dnsConfigs"] = {{"globalHosts", {{"pinned.test", "127.0.0.9"}}}};
    const auto write_data_file = [&](const std::string& text) {
        std::ofstream out(data_file(), std::ios::trunc);
        out << text;
    };
    write_data_file(document.dump(2));
    refresh();
    ASSERT_TRUE(has_hand_edited_rule());
    ASSERT_FALSE(config_store::rule_logging_enabled());
    const auto dns_in_force = config_store::current_global_dns_configs();
    ASSERT_EQ(dns_in_force.global_hosts.size(), 1u);

    // A syntax error in the file: the rules and the settings in force stay as they are.
    write_data_file(document.dump(2).substr(0, 40));
    for (int i = 0; i < 3; ++i) {
        refresh();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    EXPECT_TRUE(has_hand_edited_rule());
    EXPECT_FALSE(config_store::rule_logging_enabled());
    ASSERT_TRUE(config_store::global_rate_limits().request_speed.has_value());
    EXPECT_EQ(config_store::global_rate_limits().request_speed->max, 4096u);
    EXPECT_EQ(config_store::current_global_dns_configs(), dns_in_force);

    // Once repaired, the file is applied again.
    document["forwardRules"].erase(document["forwardRules"].size() - 1);
    document["ruleSettings"] = {{"enableLogging", true}};
    write_data_file(document.dump(2));
    refresh();
    EXPECT_FALSE(has_hand_edited_rule());
    EXPECT_TRUE(config_store::rule_logging_enabled());
}

TEST_F(ProxyManagerTest, ConfigurationValidationLeavesEverythingUnchanged) {
    build(testing::free_port_run(1));
    const auto before = io.run(manager->get_config());
    auto broken = before;
    broken.port = 0;
    EXPECT_FALSE(io.run(manager->update_config(broken)));
    EXPECT_EQ(io.run(manager->get_config()), before);

    rules::bypass::BypassMode bad{rules::bypass::BypassMode::Whitelist{}};
    std::get<rules::bypass::BypassMode::Whitelist>(bad.kind).patterns.push_back(
        rules::bypass::DomainPattern{rules::bypass::DomainPattern::Kind::Exact, "has space.com"});
    const auto mode_before = io.run(manager->get_bypass_mode());
    EXPECT_FALSE(io.run(manager->update_bypass_list(bad)));
    EXPECT_EQ(io.run(manager->get_bypass_mode()), mode_before);

    manager->set_paused(true);
    EXPECT_TRUE(manager->is_paused());
}

TEST_F(ProxyManagerTest, StopWithNothingRunningSucceeds) {
    build(testing::free_port_run(1));
    EXPECT_TRUE(io.run(manager->stop()));
}

}  // namespace
}  // namespace kestrow::core
