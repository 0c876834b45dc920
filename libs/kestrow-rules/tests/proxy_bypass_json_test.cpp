#include <gtest/gtest.h>

#include "json_case.hpp"
#include "kestrow/rules/bypass/bypass_mode.hpp"
#include "kestrow/rules/proxy/downstream_config.hpp"

namespace kestrow::rules {
namespace {

using testing::expect_json_cases;
using testing::JsonCase;

TEST(DownstreamConfigJson, ReadsAndWrites) {
    constexpr JsonCase cases[] = {
        {"defaults", R"({"proxy_type":"Http","host":"p","port":8080,"tls_insecure":false})",
         R"({"proxy_type":"Http","host":"p","port":8080,"auth":null,"tls_insecure":false,"force_downstream_dns":false,"enabled":false})"},
        {"without tls_insecure", R"({"proxy_type":"Http","host":"p","port":8080})",
         "missing field `tls_insecure`"},
        {"lower-case kind", R"({"proxy_type":"socks5","host":"p","port":1,"tls_insecure":false})",
         "unknown variant `socks5`, expected one of `Http`, `Https`, `Socks5`"},
        {"kind as object", R"({"proxy_type":{"Socks5":null},"host":"p","port":1,"tls_insecure":false})",
         R"({"proxy_type":"Socks5","host":"p","port":1,"auth":null,"tls_insecure":false,"force_downstream_dns":false,"enabled":false})"},
        {"empty-object value only inside actions",
         R"({"proxy_type":{"Socks5":{}},"host":"p","port":1,"tls_insecure":false})",
         "invalid type: map, expected unit"},
        {"kind object with two keys",
         R"({"proxy_type":{"Socks5":null,"Http":null},"host":"p","port":1,"tls_insecure":false})",
         "invalid value: map, expected map with a single key"},
        {"kind as number", R"({"proxy_type":0,"host":"p","port":1,"tls_insecure":false})",
         "invalid type: integer `0`, expected string or map"},
        {"with credentials",
         R"({"proxy_type":"Https","host":"p","port":1,"tls_insecure":true,"auth":{"username":"u","password":"p"},"enabled":true})",
         R"({"proxy_type":"Https","host":"p","port":1,"auth":{"username":"u","password":"p"},"tls_insecure":true,"force_downstream_dns":false,"enabled":true})"},
        {"array of five", R"(["Http","p",8080,null,false])",
         R"({"proxy_type":"Http","host":"p","port":8080,"auth":null,"tls_insecure":false,"force_downstream_dns":false,"enabled":false})"},
        {"array of four", R"(["Http","p",8080,null])",
         "invalid length 4, expected struct DownstreamConfig with 7 elements"},
        {"array of eight", R"(["Http","p",8080,null,false,false,false,1])",
         "invalid length 8, expected fewer elements in array"},
        {"not a record", R"("Http")", R"(invalid type: string "Http", expected struct DownstreamConfig)"},
        {"auth array too short",
         R"({"proxy_type":"Http","host":"p","port":1,"tls_insecure":false,"auth":["u"]})",
         "invalid length 1, expected struct ProxyAuth with 2 elements"},
        {"auth as string", R"({"proxy_type":"Http","host":"p","port":1,"tls_insecure":false,"auth":"u:p"})",
         R"(invalid type: string "u:p", expected struct ProxyAuth)"},
    };
    expect_json_cases<proxy::DownstreamConfig>(cases);
}

TEST(DownstreamConfigJson, DebugTextNeverShowsThePassword) {
    proxy::DownstreamConfig config;
    config.host = "p";
    config.port = 1;
    config.auth = proxy::ProxyAuth{"user", "s3cret"};
    const std::string text = proxy::debug_text(config);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(
        text,
        R"(DownstreamConfig { proxy_type: Http, host: "p", port: 1, auth: Some(ProxyAuth { username: "user", password: "****" }), tls_insecure: false, force_downstream_dns: false, enabled: false })");
}

TEST(BypassModeJson, ReadsAndWrites) {
    constexpr JsonCase cases[] = {
        {"disabled", R"("Disabled")", R"("Disabled")"},
        {"disabled as object", R"({"Disabled":null})", R"("Disabled")"},
        {"whitelist", R"({"Whitelist":[{"Exact":"a.test"},{"Wildcard":"*.b"},{"WildcardSuffix":"*.c.*"}]})",
         R"({"Whitelist":[{"Exact":"a.test"},{"Wildcard":"*.b"},{"WildcardSuffix":"*.c.*"}]})"},
        {"empty blacklist", R"({"Blacklist":[]})", R"({"Blacklist":[]})"},
        {"bare Whitelist", R"("Whitelist")", "invalid type: unit variant, expected newtype variant"},
        {"two keys", R"({"Whitelist":[],"Blacklist":[]})",
         "invalid value: map, expected map with a single key"},
        {"unknown kind", R"("Off")",
         "unknown variant `Off`, expected one of `Disabled`, `Whitelist`, `Blacklist`"},
        {"list not an array", R"({"Blacklist":{}})", "invalid type: map, expected a sequence"},
        {"pattern text not kept normalised", R"({"Blacklist":[{"Exact":" LOCALHOST. "}]})",
         R"({"Blacklist":[{"Exact":" LOCALHOST. "}]})"},
        {"bare pattern kind", R"({"Blacklist":["Exact"]})",
         "invalid type: unit variant, expected newtype variant"},
        {"unknown pattern kind", R"({"Blacklist":[{"Suffix":"a"}]})",
         "unknown variant `Suffix`, expected one of `Exact`, `Wildcard`, `WildcardSuffix`"},
        {"pattern text a number", R"({"Blacklist":[{"Exact":1}]})",
         "invalid type: integer `1`, expected a string"},
        {"number", "1", "invalid type: integer `1`, expected string or map"},
    };
    expect_json_cases<bypass::BypassMode>(cases);
}

TEST(BypassModeJson, DebugText) {
    auto mode =
        utils::read_json_text<bypass::BypassMode>(R"({"Whitelist":[{"Exact":"a"},{"Wildcard":"*.b"}]})");
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(bypass::debug_text(*mode), R"(Whitelist([Exact("a"), Wildcard("*.b")]))");
    EXPECT_EQ(bypass::debug_text(bypass::BypassMode{}), "Disabled");
}

}  // namespace
}  // namespace kestrow::rules
