// The control commands driven through the router, one table of steps per command area. Each table
// runs in order against one application state (a real proxy manager and data file in a temporary
// home), so a row sees what the rows before it changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "kestrow/commands/system_proxy.hpp"
#include "kestrow/core/downstream/proxy.hpp"
#include "kestrow/utils/private_files.hpp"
#include "router_test_support.hpp"
#include "router_with_state.hpp"

namespace kestrow::commands {
namespace {

using testing::error_of;
using ::testing::HasSubstr;
using testing::invoke;
using testing::RouterWithState;
using ::testing::StartsWith;
using testing::value_of;
using utils::Json;

// The system's proxy settings as one service would keep them.
class FakeSystemProxy final : public SystemProxyControl {
  public:
    std::expected<void, std::string> enable(const std::string& address) override {
        const std::lock_guard lock(mutex_);
        calls_.push_back("enable " + address);
        if (!failure_.empty()) {
            return std::unexpected(failure_);
        }
        pointed_at_ = address;
        return {};
    }
    std::expected<void, std::string> disable(const std::string& address) override {
        const std::lock_guard lock(mutex_);
        calls_.push_back("disable " + address);
        pointed_at_.clear();
        return {};
    }
    std::expected<platform::SystemProxyStatus, std::string> status(const std::string& address) override {
        const std::lock_guard lock(mutex_);
        platform::SystemProxyStatus status;
        if (pointed_at_.empty()) {
            return status;
        }
        const auto colon = pointed_at_.rfind(':');
        status.enabled = true;
        status.host = pointed_at_.substr(0, colon);
        status.port = static_cast<std::uint16_t>(std::stoul(pointed_at_.substr(colon + 1)));
        status.proxy_address = pointed_at_;
        status.is_self_proxy = pointed_at_.substr(colon) == address.substr(address.rfind(':'));
        return status;
    }
    void fail_with(std::string text) {
        const std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }
    std::vector<std::string> calls() {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    std::mutex mutex_;
    std::string pointed_at_;
    std::string failure_;
    std::vector<std::string> calls_;
};

enum class Expect {
    Subset,       // a JSON value whose keys and elements all appear with these values
    Exact,        // the JSON text, keys in this order
    Error,        // the whole error text
    ErrorPrefix,  // the error text's start
};

struct Step {
    const char* command;
    const char* payload;
    Expect expect;
    const char* answer;
};

void PrintTo(const Step& step, std::ostream* out) {
    *out << step.command << " " << step.payload;
}

std::string with_port(std::string text, std::uint16_t port) {
    for (auto at = text.find("$PORT"); at != std::string::npos; at = text.find("$PORT")) {
        text.replace(at, 5, std::to_string(port));
    }
    return text;
}

bool json_contains(const Json& actual, const Json& expected) {
    if (expected.is_object()) {
        if (!actual.is_object()) {
            return false;
        }
        for (const auto& [key, value] : expected.items()) {
            if (!actual.contains(key) || !json_contains(actual.at(key), value)) {
                return false;
            }
        }
        return true;
    }
    if (expected.is_array()) {
        if (!actual.is_array() || actual.size() != expected.size()) {
            return false;
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (!json_contains(actual.at(i), expected.at(i))) {
                return false;
            }
        }
        return true;
    }
    return actual == expected;
}

void run_steps(RouterWithState& fixture, std::span<const Step> steps) {
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(step));
        const auto answer =
            invoke(*fixture.router, step.command, Json::parse(with_port(step.payload, fixture.port)));
        ASSERT_TRUE(answer.has_value());
        const std::string expected = with_port(step.answer, fixture.port);
        switch (step.expect) {
            case Expect::Subset: {
                const auto value = value_of(answer);
                ASSERT_TRUE(value.has_value()) << error_of(answer);
                EXPECT_TRUE(json_contains(*value, Json::parse(expected))) << value->dump();
                break;
            }
            case Expect::Exact: {
                const auto value = value_of(answer);
                ASSERT_TRUE(value.has_value()) << error_of(answer);
                EXPECT_EQ(value->dump(), Json::parse(expected).dump());
                break;
            }
            case Expect::Error:
                EXPECT_EQ(error_of(answer), expected);
                break;
            case Expect::ErrorPrefix:
                EXPECT_THAT(error_of(answer), StartsWith(expected));
                break;
        }
    }
}

Json read_data_file(const RouterWithState& fixture) {
    return Json::parse(utils::read_whole_file(fixture.data_file()).value());
}

// --- system proxy ---

constexpr Step kSystemProxySteps[] = {
    {"get_system_proxy_status", "{}", Expect::Exact,
     R"({"enabled":false,"host":"127.0.0.1","port":$PORT,"proxy_address":"127.0.0.1:$PORT","is_self_proxy":false})"},
    {"enable_system_proxy", "{}", Expect::Exact, "null"},
    {"get_system_proxy_status", "{}", Expect::Exact,
     R"({"enabled":true,"host":"127.0.0.1","port":$PORT,"proxy_address":"127.0.0.1:$PORT","is_self_proxy":true})"},
    {"enable_system_proxy", R"({"host":"localhost","port":null})", Expect::Exact, "null"},
    {"enable_system_proxy", R"({"host":"0.0.0.0"})", Expect::Exact, "null"},
    {"enable_system_proxy", R"({"host":"192.168.1.20"})", Expect::Exact, "null"},
    {"enable_system_proxy", R"({"port":9999})", Expect::Exact, "null"},
    {"get_system_proxy_status", "{}", Expect::Subset,
     R"({"enabled":true,"port":9999,"is_self_proxy":false})"},
    {"disable_system_proxy", "{}", Expect::Exact, "null"},
    {"get_system_proxy_status", "{}", Expect::Subset, R"({"enabled":false,"port":$PORT})"},
    {"enable_system_proxy", R"({"port":0})", Expect::Error,
     "Failed to enable system proxy: Invalid proxy port in proxy address: 127.0.0.1:0"},
    {"enable_system_proxy", R"({"port":"x"})", Expect::ErrorPrefix,
     "invalid args `port` for command `enable_system_proxy`: "},
};

TEST(SystemProxyCommands, PointTheSystemProxyHereAndBackAndPublishEachChange) {
    const auto fake = std::make_shared<FakeSystemProxy>();
    RouterWithState fixture(fake);
    auto statuses = fixture.state->system_proxy_sender.subscribe();
    run_steps(fixture, kSystemProxySteps);

    const auto port = std::to_string(fixture.port);
    EXPECT_THAT(fake->calls(),
                ::testing::ElementsAre("enable 127.0.0.1:" + port, "enable 127.0.0.1:" + port,
                                       "enable 127.0.0.1:" + port, "enable 192.168.1.20:" + port,
                                       "enable 127.0.0.1:9999", "disable 127.0.0.1:" + port));
    // One status per successful switch, read after it.
    std::vector<bool> published;
    while (auto status = statuses.try_recv()) {
        published.push_back((*status)->enabled);
    }
    EXPECT_THAT(published, ::testing::ElementsAre(true, true, true, true, true, false));

    fake->fail_with("No network services found");
    const auto failed = invoke(*fixture.router, "enable_system_proxy", Json::object());
    EXPECT_EQ(error_of(failed), "Failed to enable system proxy: No network services found");
    EXPECT_FALSE(statuses.try_recv().has_value());
}

// --- proxy control ---

TEST(ProxyControlCommands, StartStoresTheBoundPortAndAFailedRestartIsAFailure) {
    RouterWithState fixture;
    namespace asio = boost::asio;
    asio::io_context io;
    // The configured port is taken: the start moves to the next one and stores that.
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), fixture.port});
    const auto started = value_of(invoke(*fixture.router, "start_proxy", Json::object()));
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(*started, fixture.port + 1);
    EXPECT_EQ(read_data_file(fixture)["proxyConfig"]["proxy_port"], fixture.port + 1);
    EXPECT_EQ(read_data_file(fixture)["proxyConfig"]["proxy_enabled"], true);
    EXPECT_EQ((*value_of(invoke(*fixture.router, "get_config", Json::object())))["port"], fixture.port + 1);
    EXPECT_EQ(error_of(invoke(*fixture.router, "start_proxy", Json::object())), "Proxy already running");

    // Every port of the run taken: the restart cannot serve and says so.
    ASSERT_EQ(value_of(invoke(*fixture.router, "stop_proxy", Json::object())), Json(nullptr));
    std::vector<asio::ip::tcp::acceptor> others;
    for (std::uint16_t port = fixture.port + 1; port < fixture.port + 10; ++port) {
        others.emplace_back(io, asio::ip::tcp::endpoint{asio::ip::make_address("127.0.0.1"), port});
    }
    auto config = *value_of(invoke(*fixture.router, "get_config", Json::object()));
    config["port"] = fixture.port;
    ASSERT_EQ(value_of(invoke(*fixture.router, "update_config", Json{{"config", config}})), Json(nullptr));
    EXPECT_THAT(error_of(invoke(*fixture.router, "restart_proxy", Json::object())), HasSubstr("port"));
    EXPECT_EQ(value_of(invoke(*fixture.router, "get_proxy_running", Json::object())), Json(false));
}

TEST(ProxyControlCommands, EveryWindowHearsTheProxyStartStopAndPause) {
    RouterWithState fixture;
    ASSERT_TRUE(value_of(invoke(*fixture.router, "start_proxy", Json::object())).has_value());
    ASSERT_TRUE(value_of(invoke(*fixture.router, "set_proxy_paused", Json{{"paused", true}})).has_value());
    ASSERT_TRUE(value_of(invoke(*fixture.router, "set_proxy_paused", Json{{"paused", false}})).has_value());
    ASSERT_TRUE(value_of(invoke(*fixture.router, "restart_proxy", Json::object())).has_value());
    ASSERT_TRUE(value_of(invoke(*fixture.router, "stop_proxy", Json::object())).has_value());
    const std::lock_guard lock(fixture.app->mutex);
    EXPECT_THAT(fixture.app->emitted,
                ::testing::ElementsAre(R"(proxy-state-changed {"running":true,"paused":false})",
                                       R"(proxy-state-changed {"running":true,"paused":true})",
                                       R"(proxy-state-changed {"running":true,"paused":false})",
                                       R"(proxy-state-changed {"running":true,"paused":false})",
                                       R"(proxy-state-changed {"running":false,"paused":false})"));
}

// --- configuration, metrics, certificate status ---

constexpr Step kConfigurationSteps[] = {
    {"get_metrics", "{}", Expect::Exact,
     R"({"total_connections":0,"active_connections":0,"total_bytes_sent":0,"total_bytes_received":0,"protocol_counts":{}})"},
    {"check_root_ca_status", R"({"keychainLevel":null})", Expect::Exact,
     R"({"installed":false,"trusted":false,"fingerprint":"","platform":"linux"})"},
    {"check_root_ca_status", R"({"keychainLevel":"System"})", Expect::ErrorPrefix,
     "invalid args `keychainLevel` for command `check_root_ca_status`: "},
    {"set_listen_local_only", R"({"localOnly":false})", Expect::Subset, R"({"host":"0.0.0.0","port":$PORT})"},
    {"get_config", "{}", Expect::Subset, R"({"host":"0.0.0.0"})"},
    {"set_listen_local_only", R"({"localOnly":true})", Expect::Subset,
     R"({"host":"127.0.0.1","port":$PORT})"},
    {"get_proxy_running", "{}", Expect::Exact, "true"},
    {"set_listen_local_only", R"({"localOnly":"yes"})", Expect::ErrorPrefix,
     "invalid args `localOnly` for command `set_listen_local_only`: "},
};

TEST(ConfigurationCommands, ReadSwitchTheListenAddressAndCountNothingYet) {
    RouterWithState fixture;
    run_steps(fixture, kConfigurationSteps);
    EXPECT_EQ(read_data_file(fixture)["proxyConfig"]["proxy_host"], "127.0.0.1");
}

TEST(ConfigurationCommands, UpdateConfigValidatesAndKeepsWhatOtherCommandsChanged) {
    RouterWithState fixture;
    const Json stale = *value_of(invoke(*fixture.router, "get_config", Json::object()));

    auto rejected = stale;
    rejected["port"] = 0;
    EXPECT_EQ(error_of(invoke(*fixture.router, "update_config", Json{{"config", rejected}})),
              "Failed to update config: Invalid configuration: Port cannot be 0");
    rejected = stale;
    rejected["max_sessions"] = 100001;
    EXPECT_THAT(error_of(invoke(*fixture.router, "update_config", Json{{"config", rejected}})),
                StartsWith("Failed to update config: Invalid configuration: max_sessions 100001"));

    // Lists, resolver and upstream proxy changed by their own commands...
    const Json blacklist = Json::parse(R"({"Blacklist":[{"Exact":"skip.test"}]})");
    ASSERT_EQ(value_of(invoke(*fixture.router, "update_bypass_list", Json{{"bypassMode", blacklist}})),
              Json(nullptr));
    const Json dns =
        Json::parse(R"({"custom_servers":["1.1.1.1"],"hosts":{},"enable_dot":false,"cache_ttl":120})");
    ASSERT_EQ(value_of(invoke(*fixture.router, "update_dns", Json{{"dnsConfig", dns}})), Json(nullptr));
    // ...survive an update from a configuration read before them.
    auto changed = stale;
    changed["max_sessions"] = 500;
    ASSERT_EQ(value_of(invoke(*fixture.router, "update_config", Json{{"config", changed}})), Json(nullptr));
    const Json now = *value_of(invoke(*fixture.router, "get_config", Json::object()));
    EXPECT_EQ(now["max_sessions"], 500);
    EXPECT_EQ(now["bypass_list"], blacklist);
    EXPECT_EQ(now["dns_config"], dns);
    EXPECT_EQ(value_of(invoke(*fixture.router, "get_bypass_list", Json::object())), blacklist);
    const Json stored = read_data_file(fixture);
    EXPECT_EQ(stored["proxyConfig"]["dns_config"], dns);
    EXPECT_EQ(stored["proxyConfig"]["max_sessions"], 500);
}

TEST(ConfigurationCommands, TheDataFileShapeHoldsDefaultsInItsKeyOrder) {
    RouterWithState fixture;
    const auto schema = value_of(invoke(*fixture.router, "get_kestrow_dat_store_schema", Json::object()));
    ASSERT_TRUE(schema.has_value());
    std::vector<std::string> keys;
    for (const auto& [key, value] : schema->items()) {
        keys.push_back(key);
    }
    EXPECT_THAT(keys, ::testing::ElementsAre("proxyConfig", "forwardRules", "bypassRules", "downstreamRules",
                                             "dnsConfigs", "rateLimits", "ruleSettings"));
    EXPECT_TRUE(json_contains(*schema, Json::parse(R"({
        "proxyConfig": {"proxy_port": 8800, "proxy_enabled": false, "enable_mitm": true},
        "forwardRules": [],
        "bypassRules": {"mode": "Blacklist"},
        "downstreamRules": {"mode": "Disabled", "whitelist": [], "blacklist": [], "proxy": null},
        "dnsConfigs": {"defaultEnvironment": "prod"},
        "rateLimits": {"requestSpeed": null, "responseSpeed": null},
        "ruleSettings": {"enableLogging": true}})")))
        << schema->dump();
}

// --- forward rules and rule-store settings ---

constexpr Step kForwardRuleSteps[] = {
    {"get_forward_rules_config", "{}", Expect::Subset, R"([{"id":"builtin-zoruzuze-local"}])"},
    {"update_forward_rules_config", R"({"rules":[]})", Expect::Exact, "null"},
    {"get_forward_rules_config", "{}", Expect::Subset, R"([{"id":"builtin-zoruzuze-local"}])"},
    {"upsert_forward_rule_config",
     R"({"rule":{"id":"r1","description":"one","enabled":true,"match":{"domain":{"type":"exact","value":"a.test"}},"actions":[{"type":"reject","status":403}]}})",
     Expect::Exact, "null"},
    {"upsert_forward_rule_config",
     R"({"rule":{"id":"r2","description":"two","enabled":true,"match":{"domain":{"type":"exact","value":"a.test"}}}})",
     Expect::Exact, "null"},
    {"get_forward_rules_config", "{}", Expect::Subset,
     R"([{"id":"builtin-zoruzuze-local"},{"id":"r1"},{"id":"r2"}])"},
    {"test_forward_rule", R"({"url":"http://a.test/x"})", Expect::Exact, R"({"matched":true,"ruleId":"r1"})"},
    {"test_forward_rule", R"({"url":"https://b.test/"})", Expect::Exact,
     R"({"matched":false,"ruleId":null})"},
    {"test_forward_rule", R"({"url":"not a url"})", Expect::ErrorPrefix,
     "Failed to parse URL: Invalid HTTP request: Failed to parse URL: "},
    // Replaced in place: fields the new copy lacks are gone.
    {"upsert_forward_rule_config", R"({"rule":{"id":"r1","description":"off","enabled":false}})",
     Expect::Exact, "null"},
    {"get_forward_rules_config", "{}", Expect::Subset,
     R"([{"id":"builtin-zoruzuze-local"},{"id":"r1","description":"off","enabled":false,"actions":[]},{"id":"r2"}])"},
    {"test_forward_rule", R"({"url":"http://a.test/x"})", Expect::Exact, R"({"matched":true,"ruleId":"r2"})"},
    {"upsert_forward_rule_config",
     R"({"rule":{"id":"builtin-zoruzuze-local","description":"mine","enabled":false}})", Expect::Exact,
     "null"},
    {"delete_forward_rule_config", R"({"id":"builtin-zoruzuze-local"})", Expect::Exact, "null"},
    {"get_forward_rules_config", "{}", Expect::Subset,
     R"([{"id":"builtin-zoruzuze-local","enabled":true},{"id":"r1"},{"id":"r2"}])"},
    {"delete_forward_rule_config", R"({"id":"r2"})", Expect::Exact, "null"},
    {"delete_forward_rule_config", R"({"id":"nothing"})", Expect::Exact, "null"},
    {"test_forward_rule", R"({"url":"http://a.test/x"})", Expect::Exact,
     R"({"matched":false,"ruleId":null})"},
    // One unreadable rule refuses the whole list.
    {"update_forward_rules_config",
     R"({"rules":[{"id":"ok","description":"","enabled":true},{"id":"bad","enabled":"yes"}]})",
     Expect::ErrorPrefix, "invalid args `rules` for command `update_forward_rules_config`: "},
    {"get_forward_rules_config", "{}", Expect::Subset, R"([{"id":"builtin-zoruzuze-local"},{"id":"r1"}])"},
    {"update_forward_rules_config",
     R"({"rules":[{"id":"b","description":"","enabled":true},{"id":"a","description":"","enabled":true}]})",
     Expect::Exact, "null"},
    {"get_forward_rules_config", "{}", Expect::Subset,
     R"([{"id":"builtin-zoruzuze-local"},{"id":"b"},{"id":"a"}])"},
    {"get_rule_settings", "{}", Expect::Exact, R"({"enableLogging":true})"},
    {"update_rule_settings", R"({"settings":{"enableLogging":false}})", Expect::Exact, "null"},
    {"get_rule_settings", "{}", Expect::Exact, R"({"enableLogging":false})"},
    {"get_rule_rate_limits", "{}", Expect::Exact, R"({"requestSpeed":null,"responseSpeed":null})"},
    {"update_rule_rate_limits",
     R"({"rateLimits":{"requestSpeed":{"max":2048,"burst":4096},"responseSpeed":null}})", Expect::Exact,
     "null"},
    {"get_rule_rate_limits", "{}", Expect::Subset,
     R"({"requestSpeed":{"max":2048,"burst":4096},"responseSpeed":null})"},
};

TEST(ForwardRuleCommands, EditTheStoredRulesAndTheEngineTogether) {
    RouterWithState fixture;
    run_steps(fixture, kForwardRuleSteps);
    const Json stored = read_data_file(fixture);
    ASSERT_EQ(stored["forwardRules"].size(), 3u);
    EXPECT_EQ(stored["forwardRules"][1]["id"], "b");
    EXPECT_EQ(stored["ruleSettings"]["enableLogging"], false);
}

// --- DNS, upstream proxy ---

// Stands for the network client of a chained proxy; no test here connects through it.
class UnusedDownstreamClient final : public core::DownstreamProxyClient {
  public:
    boost::asio::awaitable<utils::Result<boost::asio::ip::tcp::socket>> connect(
        std::string, std::uint16_t) const override {
        co_return std::unexpected(utils::HttpError::Internal("not connected in this test"));
    }
    bool is_circular_chain(std::string_view, std::uint16_t) const override { return false; }
};

constexpr Step kDnsSteps[] = {
    {"get_rule_dns_configs", "{}", Expect::Subset, R"({"defaultEnvironment":"prod","environments":{}})"},
    {"update_rule_dns_configs",
     R"({"configs":{"defaultEnvironment":"dev","environments":{"dev":{"name":"dev","hosts":{}},"qa":{"name":"qa","hosts":{}}}}})",
     Expect::Exact, "null"},
    {"update_rule_dns_configs",
     R"({"configs":{"defaultEnvironment":"dev","environments":{"dev":{"name":"dev","hosts":{}}}}})",
     Expect::Exact, "null"},
    {"get_rule_dns_configs", "{}", Expect::Subset, R"({"defaultEnvironment":"dev"})"},
    {"update_dns", R"({"dnsConfig":{"custom_servers":[],"hosts":{},"enable_dot":false,"cache_ttl":3601}})",
     Expect::Error,
     "Failed to update DNS config: Invalid configuration: DNS cache TTL 3601 seconds exceeds maximum of 3600 "
     "seconds (1 hour)"},
    {"update_dns", R"({"dnsConfig":{"custom_servers":[],"hosts":{},"enable_dot":false,"cache_ttl":0}})",
     Expect::Error,
     "Failed to update DNS config: Invalid configuration: DNS cache TTL must be at least 1 second"},
    {"update_dns", R"({"dnsConfig":{"custom_servers":[""],"hosts":{},"enable_dot":false,"cache_ttl":60}})",
     Expect::Error, "Failed to update DNS config: Invalid configuration: DNS server address cannot be empty"},
    {"update_dns",
     R"({"dnsConfig":{"custom_servers":[],"hosts":{"a.test":"nope"},"enable_dot":false,"cache_ttl":60}})",
     Expect::Error, "Failed to update DNS config: Invalid configuration: Invalid IP address: nope"},
    {"update_dns",
     R"({"dnsConfig":{"custom_servers":["9.9.9.9"],"hosts":{"a.test":"10.0.0.1"},"enable_dot":false,"cache_ttl":3600}})",
     Expect::Exact, "null"},
    {"get_config", "{}", Expect::Subset,
     R"({"dns_config":{"custom_servers":["9.9.9.9"],"hosts":{"a.test":"10.0.0.1"},"cache_ttl":3600}})"},
    {"update_upstream", R"({"downstreamConfig":null})", Expect::Exact, "null"},
    {"get_config", "{}", Expect::Subset, R"({"downstream_proxy":null})"},
    {"update_upstream",
     R"({"downstreamConfig":{"proxy_type":"Http","host":"","port":8080,"tls_insecure":false,"enabled":false}})",
     Expect::Error,
     "Failed to update downstream proxy: Invalid configuration: Downstream proxy host cannot be empty"},
    {"update_upstream",
     R"({"downstreamConfig":{"proxy_type":"Http","host":"127.0.0.1","port":0,"tls_insecure":false,"enabled":true}})",
     Expect::Error,
     "Failed to update downstream proxy: Invalid configuration: Downstream proxy port cannot be 0"},
    {"update_upstream",
     R"({"downstreamConfig":{"proxy_type":"Http","host":"127.0.0.1","port":3128,"auth":{"username":"u","password":"secret"},"tls_insecure":false,"enabled":true}})",
     Expect::Exact, "null"},
    // The password is kept, but never handed out.
    {"get_config", "{}", Expect::Subset,
     R"({"downstream_proxy":{"host":"127.0.0.1","port":3128,"auth":{"username":"u","password":"********"},"enabled":true}})"},
    {"get_downstream_rules_store", "{}", Expect::Subset,
     R"({"proxy":{"auth":{"username":"u","password":"********"}}})"},
    // The placeholder sent back stands for the kept password.
    {"update_upstream",
     R"({"downstreamConfig":{"proxy_type":"Http","host":"127.0.0.1","port":3129,"auth":{"username":"u","password":"********"},"tls_insecure":false,"enabled":false}})",
     Expect::Exact, "null"},
};

TEST(DnsAndUpstreamCommands, ValidateApplyAndStoreResolverAndUpstreamSettings) {
    core::set_downstream_client_factory([](const rules::proxy::DownstreamConfig&) {
        return utils::Result<std::shared_ptr<const core::DownstreamProxyClient>>(
            std::make_shared<UnusedDownstreamClient>());
    });
    RouterWithState fixture;
    run_steps(fixture, kDnsSteps);
    const Json stored = read_data_file(fixture);
    EXPECT_EQ(stored["dnsConfigs"]["environments"].size(), 1u);
    EXPECT_EQ(stored["proxyConfig"]["dns_config"]["custom_servers"], Json::array({"9.9.9.9"}));
    EXPECT_EQ(stored["downstreamRules"]["proxy"]["port"], 3129);
    EXPECT_EQ(stored["downstreamRules"]["proxy"]["auth"]["password"], "secret");
}

// --- breakpoints ---

constexpr Step kBreakpointSteps[] = {
    {"get_pending_breakpoint_hits", "{}", Expect::Exact, "[]"},
    {"get_breakpoint_runtime_config", "{}", Expect::Exact, R"({"max_pending":5})"},
    {"update_breakpoint_runtime_config", R"({"config":{"max_pending":0}})", Expect::Exact, "null"},
    {"get_breakpoint_runtime_config", "{}", Expect::Exact, R"({"max_pending":3})"},
    {"update_breakpoint_runtime_config", R"({"config":{"max_pending":1000000}})", Expect::Exact, "null"},
    {"get_breakpoint_runtime_config", "{}", Expect::Exact, R"({"max_pending":1000000})"},
    {"update_breakpoint_runtime_config", R"({"config":{"max_pending":-1}})", Expect::ErrorPrefix,
     "invalid args `config` for command `update_breakpoint_runtime_config`: "},
};

TEST(BreakpointCommands, ListWaitingHitsAndSetTheLimit) {
    RouterWithState fixture;
    run_steps(fixture, kBreakpointSteps);
}

// --- bypass and downstream lists ---

constexpr Step kBypassSteps[] = {
    {"get_bypass_rules_store", "{}", Expect::Subset,
     R"({"mode":"Blacklist","whitelistGroups":[],"blacklistGroups":[{"id":"system-local"},{"id":"system-services"}]})"},
    {"update_bypass_list",
     R"({"bypassMode":{"Whitelist":[{"Exact":"  *.Example.COM/path "},{"Exact":"   "}]}})", Expect::Exact,
     "null"},
    {"get_bypass_list", "{}", Expect::Exact, R"({"Whitelist":[{"Wildcard":"*.example.com"}]})"},
    {"get_bypass_rules_store", "{}", Expect::Subset,
     R"({"mode":"Whitelist","whitelistGroups":[{"id":"custom","name":"Custom","enabled":true,"system":false,"entries":[{"pattern":{"Wildcard":"*.example.com"},"enabled":true}]}],"blacklistGroups":[{"id":"system-local"},{"id":"system-services"}]})"},
    {"test_bypass_rule", R"({"domain":"https://www.example.com:443/x"})", Expect::Exact,
     R"({"should_bypass":false,"should_process":true,"mode":"whitelist","matched_pattern":"*.example.com"})"},
    {"batch_test_bypass_rules", R"({"domains":["a.example.com","other.test","a.example.com"]})",
     Expect::Exact,
     R"([{"domain":"a.example.com","should_bypass":false,"should_process":true},{"domain":"other.test","should_bypass":true,"should_process":false},{"domain":"a.example.com","should_bypass":false,"should_process":true}])"},
    {"batch_test_bypass_rules", R"({"domains":[]})", Expect::Exact, "[]"},
    {"update_bypass_list", R"({"bypassMode":{"Blacklist":[{"Exact":"a b.test"}]}})", Expect::ErrorPrefix,
     "Failed to update bypass list: Invalid configuration: "},
    {"update_bypass_list", R"({"bypassMode":{"Blacklist":[{"Wildcard":"*.*.*.*.*.test"}]}})",
     Expect::ErrorPrefix, "Failed to update bypass list: Invalid configuration: "},
    {"get_bypass_list", "{}", Expect::Exact, R"({"Whitelist":[{"Wildcard":"*.example.com"}]})"},
    {"update_bypass_list", R"({"bypassMode":"Disabled"})", Expect::Exact, "null"},
    {"get_bypass_rules_store", "{}", Expect::Subset,
     R"({"mode":"Disabled","whitelistGroups":[{"id":"custom"}],"blacklistGroups":[{"id":"system-local"},{"id":"system-services"}]})"},
    // The inactive side and disabled entries are stored as sent.
    {"update_bypass_rules_store",
     R"({"bypassStore":{"mode":"Blacklist","whitelistGroups":[{"id":"w","name":"W","entries":[{"pattern":{"Exact":"bad host"}}]}],"blacklistGroups":[{"id":"g","name":"G","entries":[{"pattern":{"Exact":"Skip.Test"}},{"pattern":{"Exact":"x y"},"enabled":false}]}]}})",
     Expect::Exact, "null"},
    {"get_bypass_list", "{}", Expect::Exact, R"({"Blacklist":[{"Exact":"skip.test"}]})"},
    {"update_bypass_rules_store",
     R"({"bypassStore":{"mode":"Blacklist","blacklistGroups":[{"id":"g","name":"G","entries":[{"pattern":{"Exact":"x y"}}]}]}})",
     Expect::ErrorPrefix, "Bypass rules validation failed: Invalid configuration: "},
    {"get_bypass_list", "{}", Expect::Exact, R"({"Blacklist":[{"Exact":"skip.test"}]})"},
    {"validate_bypass_mode", R"({"bypassMode":"Disabled"})", Expect::Exact, "true"},
    {"validate_bypass_mode", R"({"bypassMode":{"Whitelist":[{"Exact":""}]}})", Expect::ErrorPrefix,
     "Bypass mode validation failed: Invalid configuration: "},
    {"validate_bypass_mode", R"({"bypassMode":{"Whitelist":[{"Wildcard":"*.*.*.*.test"}]}})", Expect::Exact,
     "true"},
    {"validate_domain_pattern", R"({"pattern":""})", Expect::Exact,
     R"({"pattern":"","pattern_type":"exact"})"},
    {"validate_domain_pattern", R"({"pattern":" *.a.test"})", Expect::Exact,
     R"({"pattern":" *.a.test","pattern_type":"exact"})"},
    {"validate_domain_pattern", R"({"pattern":"*.a.test"})", Expect::Exact,
     R"({"pattern":"*.a.test","pattern_type":"wildcard"})"},
    {"validate_domain_pattern", R"({"pattern":"*.google.*"})", Expect::Exact,
     R"({"pattern":"*.google.*","pattern_type":"wildcard_suffix"})"},
    {"validate_domain_pattern", R"({"pattern":"*.*"})", Expect::Exact,
     R"({"pattern":"*.*","pattern_type":"wildcard_suffix"})"},
    {"get_default_bypass_groups", "{}", Expect::Subset,
     R"([{"id":"system-local","name":"Local & LAN","enabled":true,"system":true},{"id":"system-services","name":"System Services"}])"},
};

TEST(BypassListCommands, ReadReplaceValidateAndTestTheBypassList) {
    RouterWithState fixture;
    run_steps(fixture, kBypassSteps);
    const auto defaults = value_of(invoke(*fixture.router, "get_default_bypass_list", Json::object()));
    ASSERT_TRUE(defaults.has_value());
    ASSERT_EQ(defaults->size(), 34u);
    EXPECT_EQ(defaults->front(), "localhost");
    EXPECT_EQ(defaults->at(21), "192.168.*.*");
    const Json stored = read_data_file(fixture);
    EXPECT_EQ(stored["bypassRules"]["whitelistGroups"][0]["entries"][0]["pattern"]["Exact"], "bad host");
}

constexpr Step kDownstreamSteps[] = {
    {"get_downstream_rules_store", "{}", Expect::Subset,
     R"({"mode":"Disabled","whitelist":[],"blacklist":[]})"},
    {"get_downstream_list", "{}", Expect::Exact, R"("Disabled")"},
    // Taken as received: no normalising.
    {"update_downstream_list", R"({"downstreamMode":{"Whitelist":[{"Exact":"A.test"},{"Exact":"A.test"}]}})",
     Expect::Exact, "null"},
    {"get_downstream_list", "{}", Expect::Exact, R"({"Whitelist":[{"Exact":"A.test"},{"Exact":"A.test"}]})"},
    {"update_downstream_list", R"({"downstreamMode":{"Blacklist":[{"Exact":"b.test"}]}})", Expect::Exact,
     "null"},
    {"get_downstream_rules_store", "{}", Expect::Subset,
     R"({"mode":"Blacklist","whitelist":[{"Exact":"A.test"},{"Exact":"A.test"}],"blacklist":[{"Exact":"b.test"}]})"},
    {"update_downstream_list", R"({"downstreamMode":{"Blacklist":[{"Exact":""}]}})", Expect::ErrorPrefix,
     "Failed to update downstream list: Invalid configuration: "},
    {"update_downstream_list", R"({"downstreamMode":"Disabled"})", Expect::Exact, "null"},
    {"get_downstream_rules_store", "{}", Expect::Subset,
     R"({"mode":"Disabled","whitelist":[{"Exact":"A.test"},{"Exact":"A.test"}],"blacklist":[{"Exact":"b.test"}]})"},
    {"get_config", "{}", Expect::Subset, R"({"downstream_list":"Disabled"})"},
};

TEST(DownstreamListCommands, ReadAndReplaceTheDownstreamList) {
    RouterWithState fixture;
    run_steps(fixture, kDownstreamSteps);
}

// A data file that cannot be read is never replaced by defaults: the running lists still change, the
// stored sections wait, and each command says which step failed.
constexpr Step kUnreadableDataFileSteps[] = {
    {"get_rule_settings", "{}", Expect::Exact, R"({"enableLogging":true})"},
    {"update_rule_rate_limits", R"({"rateLimits":{"requestSpeed":null,"responseSpeed":null}})",
     Expect::ErrorPrefix, "Failed to persist rate limits: "},
    {"update_bypass_list", R"({"bypassMode":{"Blacklist":[{"Exact":"a.test"}]}})", Expect::ErrorPrefix,
     "Failed to persist bypass configuration: "},
    {"test_bypass_rule", R"({"domain":"a.test"})", Expect::Exact,
     R"({"should_bypass":true,"should_process":false,"mode":"blacklist","matched_pattern":"a.test"})"},
    {"update_downstream_list", R"({"downstreamMode":"Disabled"})", Expect::ErrorPrefix,
     "Failed to persist downstream configuration: "},
    {"update_dns", R"({"dnsConfig":{"custom_servers":[],"hosts":{},"enable_dot":true,"cache_ttl":60}})",
     Expect::ErrorPrefix, "Failed to persist DNS configuration: "},
    {"update_forward_rules_config", R"({"rules":[]})", Expect::ErrorPrefix,
     "Failed to update forward rules config: "},
};

TEST(ControlCommands, AnUnreadableDataFileIsNeverOverwrittenWithDefaults) {
    RouterWithState fixture;
    ASSERT_TRUE(utils::replace_private_file(fixture.data_file(), "[1]"));
    run_steps(fixture, kUnreadableDataFileSteps);
    EXPECT_EQ(utils::read_whole_file(fixture.data_file()).value(), "[1]");
}

TEST(ControlCommands, DataFileKeepsTheSectionsInOrder) {
    RouterWithState fixture;
    ASSERT_EQ(value_of(invoke(*fixture.router, "update_rule_settings",
                              Json::parse(R"({"settings":{"enableLogging":true}})"))),
              Json(nullptr));
    std::vector<std::string> keys;
    const Json stored = read_data_file(fixture);
    for (const auto& [key, value] : stored.items()) {
        keys.push_back(key);
    }
    EXPECT_THAT(keys, ::testing::ElementsAre("proxyConfig", "forwardRules", "bypassRules", "downstreamRules",
                                             "dnsConfigs", "rateLimits", "ruleSettings"));
}

}  // namespace
}  // namespace kestrow::commands
