#include <gtest/gtest.h>

#include "json_case.hpp"
#include "kestrow/rules/dns/dns_configs.hpp"
#include "kestrow/rules/forward_engine/dns_rule_config.hpp"

namespace kestrow::rules::dns {
namespace {

using testing::expect_json_cases;
using testing::JsonCase;

DnsHostTable table(std::initializer_list<std::pair<const std::string, DnsHostEntry>> entries) {
    return DnsHostTable(entries);
}

TEST(DnsHostOverrides, ResolveWithinOneTable) {
    using Result = std::optional<std::pair<std::string, std::string>>;
    struct Row {
        const char* name;
        DnsHostTable hosts;
        const char* host;
        Result expected;
    };
    const Row rows[] = {
        {"empty table", {}, "a.com", std::nullopt},
        {"exact", table({{"a.com", {"1.1.1.1", true}}}), "a.com", Result{{"1.1.1.1", "a.com"}}},
        {"ip trimmed", table({{"a.com", {"  1.1.1.1\t", true}}}), "a.com", Result{{"1.1.1.1", "a.com"}}},
        {"disabled never used", table({{"a.com", {"1.1.1.1", false}}}), "a.com", std::nullopt},
        {"blank ip never used", table({{"a.com", {" \u3000", true}}, {"*.com", {"", true}}}), "a.com",
         std::nullopt},
        {"key forms normalised", table({{"HTTPS://A.com.:443/", {"1.1.1.1", true}}}), "a.com",
         Result{{"1.1.1.1", "HTTPS://A.com.:443/"}}},
        {"host with port", table({{"a.com", {"1.1.1.1", true}}}), "a.com:8080", Result{{"1.1.1.1", "a.com"}}},
        {"suffix key not bare", table({{"*.a.com", {"2.2.2.2", true}}}), "a.com", std::nullopt},
        {"suffix key deep", table({{"*.a.com", {"2.2.2.2", true}}}), "x.y.a.com",
         Result{{"2.2.2.2", "*.a.com"}}},
        {"exact beats pattern", table({{"*.a.com", {"2.2.2.2", true}}, {"x.a.com", {"3.3.3.3", true}}}),
         "x.a.com", Result{{"3.3.3.3", "x.a.com"}}},
        {"fewer stars win over longer",
         table({{"*.*.example.com", {"1.0.0.1", true}}, {"*.b.example.com", {"1.0.0.2", true}}}),
         "a.b.example.com", Result{{"1.0.0.2", "*.b.example.com"}}},
        {"deeper suffix wins",
         table({{"*.example.com", {"1.0.0.1", true}}, {"*.b.example.com", {"1.0.0.2", true}}}),
         "a.b.example.com", Result{{"1.0.0.2", "*.b.example.com"}}},
        {"label form with long literal beats short suffix",
         table({{"*.com", {"1.0.0.1", true}}, {"a.*.com", {"1.0.0.2", true}}}), "a.longname.com",
         Result{{"1.0.0.2", "a.*.com"}}},
        {"tie broken by lower-cased text, star first",
         table({{"z.ab.*.com", {"9.9.9.9", true}}, {"*.ab.x.com", {"7.7.7.7", true}}}), "z.ab.x.com",
         Result{{"7.7.7.7", "*.ab.x.com"}}},
        {"stored trailing dot counts as literal",
         table({{"*.b.com.", {"1.0.0.1", true}}, {"*.b.com", {"1.0.0.2", true}}}), "a.b.com",
         Result{{"1.0.0.1", "*.b.com."}}},
        {"middle form", table({{"*.corp.*", {"10.0.0.1", true}}}), "a.corp.example",
         Result{{"10.0.0.1", "*.corp.*"}}},
        {"blank host", table({{"a.com", {"1.1.1.1", true}}}), "   ", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(resolve_dns_hosts(row.hosts, row.host), row.expected);
    }
}

TEST(DnsHostOverrides, DefaultEnvironmentBeforeGlobalHosts) {
    DnsConfigs configs;
    EXPECT_EQ(configs.default_environment, "prod");
    EXPECT_EQ(configs.resolve_host_resolution("a.com"), std::nullopt);

    configs.global_hosts = table({{"a.com", {"9.9.9.9", true}}, {"b.com", {"8.8.8.8", true}}});
    EXPECT_EQ(configs.resolve_host_resolution("a.com"), (DnsHostResolution{"9.9.9.9", "a.com", true}));

    configs.environments["prod"] = DnsEnvironment{table({{"*.com", {"1.1.1.1", true}}})};
    configs.environments["staging"] = DnsEnvironment{table({{"a.com", {"2.2.2.2", true}}})};
    // A pattern of the environment beats an exact global entry.
    EXPECT_EQ(configs.resolve_host_resolution("a.com"), (DnsHostResolution{"1.1.1.1", "*.com", false}));
    // No environment match: the global hosts are asked.
    EXPECT_EQ(configs.resolve_host_resolution("x.org"), std::nullopt);
    configs.global_hosts["x.org"] = {"5.5.5.5", true};
    EXPECT_EQ(configs.resolve_host_resolution("x.org"), (DnsHostResolution{"5.5.5.5", "x.org", true}));

    configs.default_environment = "Prod";  // names no environment: straight to the global hosts
    EXPECT_EQ(configs.resolve_host_resolution("a.com"), (DnsHostResolution{"9.9.9.9", "a.com", true}));
}

TEST(DnsConfigsJson, ReadsAndWrites) {
    constexpr JsonCase cases[] = {
        {"empty object", "{}", R"({"defaultEnvironment":"prod","environments":{},"globalHosts":{}})"},
        {"bare string entry", R"({"globalHosts":{"a.com":"1.1.1.1"}})",
         R"({"defaultEnvironment":"prod","environments":{},"globalHosts":{"a.com":{"ip":"1.1.1.1","enabled":true}}})"},
        {"array entries", R"({"globalHosts":{"a":["1.1.1.1"],"b":["2.2.2.2",false]}})",
         R"({"defaultEnvironment":"prod","environments":{},"globalHosts":{"a":{"ip":"1.1.1.1","enabled":true},"b":{"ip":"2.2.2.2","enabled":false}}})"},
        {"environment",
         R"({"defaultEnvironment":"dev","environments":{"dev":{"hosts":{"x":{"ip":"1"}}},"e":{}}})",
         R"({"defaultEnvironment":"dev","environments":{"dev":{"hosts":{"x":{"ip":"1","enabled":true}}},"e":{"hosts":{}}},"globalHosts":{}})"},
        {"entry without ip", R"({"globalHosts":{"a":{"enabled":true}}})",
         "data did not match any variant of untagged enum DnsHostEntryRepr"},
        {"entry ip a number", R"({"globalHosts":{"a":{"ip":1}}})",
         "data did not match any variant of untagged enum DnsHostEntryRepr"},
        {"entry a number", R"({"globalHosts":{"a":5}})",
         "data did not match any variant of untagged enum DnsHostEntryRepr"},
        {"entry empty array", R"({"globalHosts":{"a":[]}})",
         "data did not match any variant of untagged enum DnsHostEntryRepr"},
        {"entry array of three", R"({"globalHosts":{"a":["1",true,1]}})",
         "data did not match any variant of untagged enum DnsHostEntryRepr"},
        {"array form", R"(["dev"])", R"({"defaultEnvironment":"dev","environments":{},"globalHosts":{}})"},
        {"array too long", R"(["dev",{},{},1])", "invalid length 4, expected fewer elements in array"},
    };
    expect_json_cases<DnsConfigs>(cases);
}

TEST(DnsRuleConfig, ResolvesExactKeysOnly) {
    forward_engine::DnsRuleConfig config;
    EXPECT_EQ(config.resolve_host("a.com"), std::nullopt);
    config.hosts.emplace("a.com", "10.0.0.1");
    EXPECT_EQ(config.resolve_host("a.com"), "10.0.0.1");
    EXPECT_EQ(config.resolve_host("A.COM"), std::nullopt);
    EXPECT_EQ(config.resolve_host("a.com:443"), std::nullopt);
    EXPECT_EQ(config.resolve_host("a.com."), std::nullopt);
}

}  // namespace
}  // namespace kestrow::rules::dns
