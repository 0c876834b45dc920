#include <gtest/gtest.h>

#include <string>

#include "kestrow/core/proxy_config.hpp"

namespace kestrow::core {
namespace {

using rules::bypass::BypassMode;
using rules::bypass::DomainPattern;

std::string outcome(const utils::Result<void>& result) {
    return result ? "ok" : result.error().to_string();
}

TEST(ProxyConfig, DefaultRecordPassesValidation) {
    const ProxyConfig config;
    EXPECT_EQ(config.host, "0.0.0.0");
    EXPECT_EQ(config.port, 8800);
    EXPECT_TRUE(config.enable_mitm);
    ASSERT_TRUE(config.downstream_proxy);
    EXPECT_EQ(config.downstream_proxy->host, "127.0.0.1");
    EXPECT_EQ(config.downstream_proxy->port, 7890);
    EXPECT_TRUE(config.downstream_proxy->tls_insecure);
    EXPECT_FALSE(config.downstream_proxy->enabled);
    EXPECT_EQ(config.body_size_limit, 10485760u);
    EXPECT_EQ(config.dns_config.cache_ttl, std::chrono::seconds(60));
    EXPECT_EQ(outcome(config.validate()), "ok");
}

struct ValidationRow {
    const char* name;
    void (*change)(ProxyConfig&);
    const char* want;
};

class ProxyConfigValidation : public ::testing::TestWithParam<ValidationRow> {};

TEST_P(ProxyConfigValidation, Row) {
    ProxyConfig config;
    GetParam().change(config);
    EXPECT_EQ(outcome(config.validate()), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProxyConfigValidation,
    ::testing::Values(
        ValidationRow{"port_0", [](ProxyConfig& c) { c.port = 0; },
                      "Invalid configuration: Port cannot be 0"},
        ValidationRow{"port_80_warns", [](ProxyConfig& c) { c.port = 80; }, "ok"},
        ValidationRow{"port_1024", [](ProxyConfig& c) { c.port = 1024; }, "ok"},
        ValidationRow{"sessions_0", [](ProxyConfig& c) { c.max_sessions = 0; },
                      "Invalid configuration: max_sessions must be greater than 0"},
        ValidationRow{"sessions_max", [](ProxyConfig& c) { c.max_sessions = 100000; }, "ok"},
        ValidationRow{"sessions_over", [](ProxyConfig& c) { c.max_sessions = 100001; },
                      "Invalid configuration: max_sessions 100001 exceeds maximum of 100000"},
        ValidationRow{"timeout_0", [](ProxyConfig& c) { c.connection_timeout = std::chrono::seconds(0); },
                      "Invalid configuration: connection_timeout must be greater than 0"},
        ValidationRow{"timeout_300", [](ProxyConfig& c) { c.connection_timeout = std::chrono::seconds(300); },
                      "ok"},
        ValidationRow{"timeout_301", [](ProxyConfig& c) { c.connection_timeout = std::chrono::seconds(301); },
                      "Invalid configuration: connection_timeout 301 seconds exceeds maximum of 300 seconds"},
        ValidationRow{"request_threshold_0", [](ProxyConfig& c) { c.request_body_threshold_bytes = 0; },
                      "Invalid configuration: request_body_threshold_bytes must be greater than 0"},
        ValidationRow{"request_threshold_1g",
                      [](ProxyConfig& c) { c.request_body_threshold_bytes = 1073741824; }, "ok"},
        ValidationRow{
            "request_threshold_over", [](ProxyConfig& c) { c.request_body_threshold_bytes = 1073741825; },
            "Invalid configuration: request_body_threshold_bytes 1073741825 bytes exceeds maximum of 1GB"},
        ValidationRow{"response_threshold_0", [](ProxyConfig& c) { c.response_body_threshold_bytes = 0; },
                      "Invalid configuration: response_body_threshold_bytes must be greater than 0"},
        ValidationRow{
            "response_threshold_over", [](ProxyConfig& c) { c.response_body_threshold_bytes = 1073741825; },
            "Invalid configuration: response_body_threshold_bytes 1073741825 bytes exceeds maximum of 1GB"},
        ValidationRow{"body_limit_0", [](ProxyConfig& c) { c.body_size_limit = 0; }, "ok"},
        ValidationRow{"disabled_downstream_port_0", [](ProxyConfig& c) { c.downstream_proxy->port = 0; },
                      "Invalid configuration: Downstream proxy port cannot be 0"},
        ValidationRow{"no_downstream", [](ProxyConfig& c) { c.downstream_proxy.reset(); }, "ok"},
        ValidationRow{"ttl_0", [](ProxyConfig& c) { c.dns_config.cache_ttl = std::chrono::seconds(0); },
                      "Invalid configuration: DNS cache TTL must be at least 1 second"},
        ValidationRow{
            "ttl_3601", [](ProxyConfig& c) { c.dns_config.cache_ttl = std::chrono::seconds(3601); },
            "Invalid configuration: DNS cache TTL 3601 seconds exceeds maximum of 3600 seconds (1 hour)"},
        ValidationRow{"ttl_1", [](ProxyConfig& c) { c.dns_config.cache_ttl = std::chrono::seconds(1); },
                      "ok"},
        ValidationRow{"ttl_3600", [](ProxyConfig& c) { c.dns_config.cache_ttl = std::chrono::seconds(3600); },
                      "ok"},
        ValidationRow{"first_failure_wins",
                      [](ProxyConfig& c) {
                          c.max_sessions = 0;
                          c.connection_timeout = std::chrono::seconds(0);
                      },
                      "Invalid configuration: max_sessions must be greater than 0"},
        ValidationRow{
            "bypass_then_downstream_list",
            [](ProxyConfig& c) {
                c.downstream_list = BypassMode{BypassMode::Blacklist{{{DomainPattern::Kind::Exact, ""}}}};
            },
            "Invalid configuration: Domain pattern cannot be empty"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

struct DnsRow {
    const char* name;
    std::vector<std::string> servers;
    std::map<std::string, std::string> hosts;
    std::string want;
};

class DnsResolverValidation : public ::testing::TestWithParam<DnsRow> {};

TEST_P(DnsResolverValidation, Row) {
    DnsResolverConfig config;
    config.custom_servers = GetParam().servers;
    config.hosts = GetParam().hosts;
    EXPECT_EQ(outcome(config.validate()), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DnsResolverValidation,
    ::testing::Values(
        DnsRow{
            "good_servers", {"8.8.8.8", "1.1.1.1:53", "[2001:db8::1]:853", "::1", "dns.example"}, {}, "ok"},
        DnsRow{"unicode_name", {"例え.テスト"}, {}, "ok"},
        DnsRow{"empty_server", {""}, {}, "Invalid configuration: DNS server address cannot be empty"},
        DnsRow{"underscore",
               {"dns_server.test"},
               {},
               "Invalid configuration: Invalid DNS server address: dns_server.test"},
        DnsRow{"label_starts_with_dash",
               {"-dns.test"},
               {},
               "Invalid configuration: Invalid DNS server address: -dns.test"},
        DnsRow{
            "double_dot", {"dns..test"}, {}, "Invalid configuration: Invalid DNS server address: dns..test"},
        DnsRow{"trailing_dot",
               {"dns.test."},
               {},
               "Invalid configuration: Invalid DNS server address: dns.test."},
        DnsRow{"name_with_port",
               {"dns.test:53"},
               {},
               "Invalid configuration: Invalid DNS server address: dns.test:53"},
        DnsRow{"long_label",
               {std::string(64, 'a') + ".test"},
               {},
               "Invalid configuration: Invalid DNS server address: " + std::string(64, 'a') + ".test"},
        DnsRow{"host_with_underscore", {}, {{"my_host.local", "10.0.0.1"}}, "ok"},
        DnsRow{"host_ipv6", {}, {{"v6.local", "::1"}}, "ok"},
        DnsRow{"host_empty", {}, {{"", "10.0.0.1"}}, "Invalid configuration: Domain name cannot be empty"},
        DnsRow{"host_too_long",
               {},
               {{std::string(254, 'a'), "10.0.0.1"}},
               "Invalid configuration: Domain name '" + std::string(254, 'a') +
                   "' exceeds maximum length of 253 characters"},
        DnsRow{"host_bad_character",
               {},
               {{"a b", "10.0.0.1"}},
               "Invalid configuration: Domain name 'a b' contains invalid characters"},
        DnsRow{"host_double_dot",
               {},
               {{"a..b", "10.0.0.1"}},
               "Invalid configuration: Domain name 'a..b' contains consecutive dots"},
        DnsRow{"host_leading_dot",
               {},
               {{".a.b", "10.0.0.1"}},
               "Invalid configuration: Domain name '.a.b' cannot start or end with a dot"},
        DnsRow{"host_name_as_address",
               {},
               {{"a.b", "other.host"}},
               "Invalid configuration: Invalid IP address: other.host"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(ValidateBypassMode, Rows) {
    const auto white = [](std::string pattern) {
        return BypassMode{BypassMode::Whitelist{{{DomainPattern::Kind::Wildcard, std::move(pattern)}}}};
    };
    const struct {
        BypassMode mode;
        std::string want;
    } rows[] = {
        {BypassMode{}, "ok"},
        {BypassMode{BypassMode::Whitelist{}}, "ok"},
        {white("*.example.test"), "ok"},
        {white("*.*.*.*"), "ok"},
        {white("a*.example.test"),
         "Invalid configuration: Invalid wildcard pattern 'a*.example.test'. Wildcard must be a complete "
         "label "
         "(e.g., '*.example.com', not 'a*.example.com')"},
        {white("*.*.*.*.*"),
         "Invalid configuration: Too many wildcards in pattern '*.*.*.*.*' (maximum 4 allowed)"},
        {white(""), "Invalid configuration: Domain pattern cannot be empty"},
        {white("a b"), "Invalid configuration: Domain pattern 'a b' contains whitespace"},
        {white("a\u3000b"), "Invalid configuration: Domain pattern 'a\u3000b' contains whitespace"},
        {white("a\tb"), "Invalid configuration: Domain pattern 'a\tb' contains whitespace"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(outcome(validate_bypass_mode(row.mode)), row.want);
    }
}

constexpr const char* kMinimalJson =
    R"({"port":8800,"enable_mitm":true,"bypass_list":"Disabled","enabled":false,"max_sessions":10000,)"
    R"("connection_timeout":30,"dns_config":{"custom_servers":[],"hosts":{},"enable_dot":false,"cache_ttl":60}})";

TEST(ProxyConfigJson, AbsentKeysTakeTheirReadingDefaults) {
    const auto read = utils::read_json_text<ProxyConfig>(kMinimalJson);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->host, "0.0.0.0");
    EXPECT_EQ(read->downstream_list, BypassMode{});
    EXPECT_FALSE(read->downstream_proxy);
    EXPECT_EQ(read->request_body_threshold_bytes, 10485760u);
    EXPECT_EQ(read->response_body_threshold_bytes, 10485760u);
    EXPECT_FALSE(read->capture_full_body_enabled);
    EXPECT_EQ(read->body_size_limit, 0u);
    EXPECT_EQ(read->connection_timeout, std::chrono::seconds(30));
}

TEST(ProxyConfigJson, WritesEveryKeyInOrderAndReadsBack) {
    const ProxyConfig config;
    const std::string text = utils::to_json_text(config);
    EXPECT_EQ(
        text,
        R"({"host":"0.0.0.0","port":8800,"enable_mitm":true,"bypass_list":"Disabled","downstream_list":"Disabled",)"
        R"("downstream_proxy":{"proxy_type":"Http","host":"127.0.0.1","port":7890,"auth":null,"tls_insecure":true,)"
        R"("force_downstream_dns":false,"enabled":false},"dns_config":{"custom_servers":[],"hosts":{},)"
        R"("enable_dot":false,"cache_ttl":60},"enabled":false,"max_sessions":10000,"connection_timeout":30,)"
        R"("request_body_threshold_bytes":10485760,"response_body_threshold_bytes":10485760,)"
        R"("capture_full_body_enabled":false,"body_size_limit":10485760})");
    const auto read = utils::read_json_text<ProxyConfig>(text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, config);

    ProxyConfig without_proxy;
    without_proxy.downstream_proxy.reset();
    EXPECT_NE(utils::to_json_text(without_proxy).find(R"("downstream_proxy":null,)"), std::string::npos);
}

struct JsonErrorRow {
    const char* name;
    std::string text;
    std::string want;
};

std::string without_key(std::string_view key) {
    utils::Json value = utils::Json::parse(kMinimalJson);
    value.erase(std::string(key));
    return value.dump();
}

std::string with_value(std::string_view key, std::string_view json) {
    utils::Json value = utils::Json::parse(kMinimalJson);
    value[std::string(key)] = utils::Json::parse(json);
    return value.dump();
}

class ProxyConfigJsonErrors : public ::testing::TestWithParam<JsonErrorRow> {};

TEST_P(ProxyConfigJsonErrors, Row) {
    const auto read = utils::read_json_text<ProxyConfig>(GetParam().text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProxyConfigJsonErrors,
    ::testing::Values(
        JsonErrorRow{"no_port", without_key("port"), "missing field `port`"},
        JsonErrorRow{"no_enable_mitm", without_key("enable_mitm"), "missing field `enable_mitm`"},
        JsonErrorRow{"no_bypass_list", without_key("bypass_list"), "missing field `bypass_list`"},
        JsonErrorRow{"no_dns_config", without_key("dns_config"), "missing field `dns_config`"},
        JsonErrorRow{"no_enabled", without_key("enabled"), "missing field `enabled`"},
        JsonErrorRow{"no_max_sessions", without_key("max_sessions"), "missing field `max_sessions`"},
        JsonErrorRow{"no_timeout", without_key("connection_timeout"), "missing field `connection_timeout`"},
        JsonErrorRow{"timeout_fraction", with_value("connection_timeout", "30.5"),
                     "invalid type: floating point `30.5`, expected u64"},
        JsonErrorRow{"timeout_float_form", with_value("connection_timeout", "30.0"),
                     "invalid type: floating point `30.0`, expected u64"},
        JsonErrorRow{"timeout_negative", with_value("connection_timeout", "-1"),
                     "invalid value: integer `-1`, expected u64"},
        JsonErrorRow{"port_too_big", with_value("port", "70000"),
                     "invalid value: integer `70000`, expected u16"},
        JsonErrorRow{"dns_missing_ttl",
                     with_value("dns_config", R"({"custom_servers":[],"hosts":{},"enable_dot":false})"),
                     "missing field `cache_ttl`"},
        JsonErrorRow{"dns_short_array", with_value("dns_config", R"([[],{},false])"),
                     "invalid length 3, expected struct DnsResolverConfig with 4 elements"},
        JsonErrorRow{"not_a_record", "true", "invalid type: boolean `true`, expected struct ProxyConfig"},
        JsonErrorRow{"short_array", R"(["0.0.0.0",8800,true,"Disabled"])",
                     "invalid length 6, expected struct ProxyConfig with 14 elements"},
        JsonErrorRow{"long_array",
                     R"(["h",1,true,"Disabled","Disabled",null,[[],{},false,60],false,1,30,1,1,false,0,0])",
                     "invalid length 15, expected fewer elements in array"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(ProxyConfig, DebugTextNamesEveryFieldAndMasksThePassword) {
    ProxyConfig config;
    config.downstream_proxy->auth = rules::proxy::ProxyAuth{"user", "secret-password"};
    const std::string text = debug_text(config);
    EXPECT_TRUE(text.starts_with(R"(ProxyConfig { host: "0.0.0.0", port: 8800, enable_mitm: true, )"))
        << text;
    EXPECT_NE(text.find("cache_ttl: 60s"), std::string::npos) << text;
    EXPECT_NE(text.find("body_size_limit: 10485760 }"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-password"), std::string::npos) << text;
}

TEST(ProxyConfigJson, ArrayMayStopAfterTheTimeout) {
    const auto read = utils::read_json_text<ProxyConfig>(
        R"(["127.0.0.1",9000,false,"Disabled",{"Whitelist":[{"Exact":"a.test"}]},null,[["1.1.1.1"],{},true,5],)"
        R"(true,50,20])");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->port, 9000);
    EXPECT_EQ(read->dns_config.cache_ttl, std::chrono::seconds(5));
    EXPECT_EQ(read->body_size_limit, 0u);
    EXPECT_EQ(read->request_body_threshold_bytes, 10485760u);
}

}  // namespace
}  // namespace kestrow::core
