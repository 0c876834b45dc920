#include <gtest/gtest.h>

#include "json_case.hpp"
#include "kestrow/rules/forward_config/rule_action_config.hpp"
#include "kestrow/rules/forward_config/rule_match_config.hpp"
#include "kestrow/utils/json_debug.hpp"

// The forward and upstream-proxy actions and the common part of every action.
namespace kestrow::rules::forward_config {
namespace {

using testing::expect_json_cases;
using testing::JsonCase;

constexpr const char* kMinimalForward =
    R"({"type":"forward","id":null,"enabled":null,"subType":"content","target":null,"filePath":null,"mimeType":null,"content":null,"headers":null,"statusCode":null,"missingStatusCode":null,"followRedirects":null,"timeoutMs":null,"protocol":null})";

TEST(ForwardActionJson, ReadsEverySubTypeAndField) {
    constexpr JsonCase cases[] = {
        {"only type", R"({"type":"forward"})", "missing field `subType`"},
        {"minimal", R"({"type":"forward","subType":"content"})", kMinimalForward},
        {"type last", R"({"subType":"content","type":"forward"})", kMinimalForward},
        {"other kind's key dropped", R"({"type":"forward","subType":"content","delayMs":5})",
         kMinimalForward},
        {"unknown sub-type kept", R"({"type":"forward","subType":"Service"})",
         R"({"type":"forward","id":null,"enabled":null,"subType":"Service","target":null,"filePath":null,"mimeType":null,"content":null,"headers":null,"statusCode":null,"missingStatusCode":null,"followRedirects":null,"timeoutMs":null,"protocol":null})"},
        {"sub-type null", R"({"type":"forward","subType":null})", "invalid type: null, expected a string"},
        {"every field",
         R"({"protocol":"HTTPS","type":"forward","timeoutMs":4294967295,"followRedirects":false,"missingStatusCode":410,"statusCode":65535,"headers":{"b":"2","a":"1"},"content":"hi","mimeType":"text/plain","filePath":"/tmp/x","target":"example.test/{1}","subType":"service","enabled":false,"id":"f1"})",
         R"({"type":"forward","id":"f1","enabled":false,"subType":"service","target":"example.test/{1}","filePath":"/tmp/x","mimeType":"text/plain","content":"hi","headers":{"a":"1","b":"2"},"statusCode":65535,"missingStatusCode":410,"followRedirects":false,"timeoutMs":4294967295,"protocol":"HTTPS"})"},
        {"status too large", R"({"type":"forward","subType":"content","statusCode":65536})",
         "invalid value: integer `65536`, expected u16"},
        {"status string", R"({"type":"forward","subType":"content","statusCode":"200"})",
         R"(invalid type: string "200", expected u16)"},
        {"status null is absent", R"({"type":"forward","subType":"content","statusCode":null})",
         kMinimalForward},
        {"timeout too large", R"({"type":"forward","subType":"service","timeoutMs":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"empty headers kept", R"({"type":"forward","subType":"content","headers":{}})",
         R"({"type":"forward","id":null,"enabled":null,"subType":"content","target":null,"filePath":null,"mimeType":null,"content":null,"headers":{},"statusCode":null,"missingStatusCode":null,"followRedirects":null,"timeoutMs":null,"protocol":null})"},
        {"header value a number", R"({"type":"forward","subType":"content","headers":{"a":1}})",
         "invalid type: integer `1`, expected a string"},
        {"headers not an object", R"({"type":"forward","subType":"content","headers":[]})",
         "invalid type: sequence, expected a map"},
        {"enabled null", R"({"type":"forward","subType":"content","enabled":null})", kMinimalForward},
        {"enabled string", R"({"type":"forward","subType":"content","enabled":"true"})",
         R"(invalid type: string "true", expected a boolean)"},
        {"array form needs every field", R"(["forward",null,null,"content"])",
         "invalid length 3, expected struct variant RuleActionConfig::Forward with 13 elements"},
        {"array form", R"(["forward",null,null,"content",null,null,null,null,null,null,null,null,null,null])",
         kMinimalForward},
        {"array form one too long",
         R"(["forward",null,null,"content",null,null,null,null,null,null,null,null,null,null,1])",
         "invalid length 14, expected fewer elements in array"},
    };
    expect_json_cases<RuleActionConfig>(cases);
}

TEST(SelectUpstreamProxyActionJson, ReadsProxyFields) {
    constexpr JsonCase cases[] = {
        {"defaults", R"({"type":"select_upstream_proxy","proxyType":"Socks5","host":"p","port":1080})",
         R"({"type":"select_upstream_proxy","id":null,"enabled":null,"proxyType":"Socks5","host":"p","port":1080,"auth":null,"tlsInsecure":false})"},
        {"with auth",
         R"({"type":"select_upstream_proxy","proxyType":"Https","host":"p","port":1,"auth":{"password":"s","username":"u","x":1},"tlsInsecure":true})",
         R"({"type":"select_upstream_proxy","id":null,"enabled":null,"proxyType":"Https","host":"p","port":1,"auth":{"username":"u","password":"s"},"tlsInsecure":true})"},
        {"auth null",
         R"({"type":"select_upstream_proxy","proxyType":"Http","host":"p","port":1,"auth":null})",
         R"({"type":"select_upstream_proxy","id":null,"enabled":null,"proxyType":"Http","host":"p","port":1,"auth":null,"tlsInsecure":false})"},
        {"auth without password",
         R"({"type":"select_upstream_proxy","proxyType":"Http","host":"p","port":1,"auth":{"username":"u"}})",
         "missing field `password`"},
        {"no host and port", R"({"type":"select_upstream_proxy","proxyType":"Http"})",
         "missing field `host`"},
        {"nothing", R"({"type":"select_upstream_proxy"})", "missing field `proxyType`"},
        {"no port", R"({"type":"select_upstream_proxy","proxyType":"Http","host":"p"})",
         "missing field `port`"},
        {"lower-case kind", R"({"type":"select_upstream_proxy","proxyType":"socks5","host":"p","port":1})",
         "unknown variant `socks5`, expected one of `Http`, `Https`, `Socks5`"},
        {"kind as empty-object form",
         R"({"type":"select_upstream_proxy","proxyType":{"Socks5":{}},"host":"p","port":1})",
         R"({"type":"select_upstream_proxy","id":null,"enabled":null,"proxyType":"Socks5","host":"p","port":1,"auth":null,"tlsInsecure":false})"},
        {"port out of range",
         R"({"type":"select_upstream_proxy","proxyType":"Http","host":"p","port":70000})",
         "invalid value: integer `70000`, expected u16"},
        {"tlsInsecure null",
         R"({"type":"select_upstream_proxy","proxyType":"Http","host":"p","port":1,"tlsInsecure":null})",
         "invalid type: null, expected a boolean"},
        {"host null", R"({"type":"select_upstream_proxy","proxyType":"Http","host":null,"port":1})",
         "invalid type: null, expected a string"},
        {"array form without tlsInsecure", R"(["select_upstream_proxy",null,null,"Http","p",8080,null])",
         R"({"type":"select_upstream_proxy","id":null,"enabled":null,"proxyType":"Http","host":"p","port":8080,"auth":null,"tlsInsecure":false})"},
        {"array form without auth", R"(["select_upstream_proxy",null,null,"Http","p",8080])",
         "invalid length 5, expected struct variant RuleActionConfig::SelectUpstreamProxy with 7 elements"},
    };
    expect_json_cases<RuleActionConfig>(cases);
}

TEST(RuleActionConfigJson, ReadsTagAndCommonFields) {
    constexpr JsonCase cases[] = {
        {"wrong case tag", R"({"type":"Forward","subType":"content"})",
         "unknown variant `Forward`, expected one of `forward`, `modify_request`, `modify_response`, "
         "`reject`, "
         "`rate_limit`, `delay_request`, `delay_response`, `select_upstream_proxy`, `dns_resolve`, "
         "`breakpoint`"},
        {"numeric tag", R"({"type":3,"status":403})",
         "invalid type: integer `3`, expected variant identifier"},
        {"no tag", R"({"status":403})", "missing field `type`"},
        {"empty array", "[]", "missing field `type`"},
        {"not an object", "null", "invalid type: null, expected internally tagged enum RuleActionConfig"},
        {"string", R"("reject")",
         R"(invalid type: string "reject", expected internally tagged enum RuleActionConfig)"},
        {"enabled false", R"({"type":"dns_resolve","enabled":false})",
         R"({"type":"dns_resolve","id":null,"enabled":false,"mode":"default","ip":null})"},
        {"modify_request flat keys", R"({"operations":[],"type":"modify_request","id":"m","enabled":true})",
         R"({"type":"modify_request","id":"m","enabled":true,"operations":[]})"},
        {"modify_request only type", R"({"type":"modify_request"})",
         R"({"type":"modify_request","id":null,"enabled":null,"operations":[]})"},
        {"operations null", R"({"type":"modify_response","operations":null})",
         "invalid type: null, expected a sequence"},
        {"modify array form with defaults", R"(["modify_response","m"])",
         R"({"type":"modify_response","id":"m","enabled":null,"operations":[]})"},
        {"modify array form without id", R"(["modify_request"])",
         "invalid length 0, expected struct ModifyRequestConfig with 3 elements"},
        {"modify array form too long", R"(["modify_request",null,null,[],1])",
         "invalid length 4, expected fewer elements in array"},
        {"reject array one too long", R"(["reject",null,null,"response",403,null,1])",
         "invalid length 6, expected fewer elements in array"},
    };
    expect_json_cases<RuleActionConfig>(cases);
}

TEST(RuleActionConfigJson, ListFailsAsAWhole) {
    auto actions = utils::read_json_text<std::vector<RuleActionConfig>>(
        R"([{"type":"reject","status":1},{"status":2},{"type":"reject","status":3}])");
    ASSERT_FALSE(actions.has_value());
    EXPECT_EQ(actions.error().message, "missing field `type`");
}

TEST(RuleActionConfigJson, CommonFieldAccessors) {
    auto action =
        utils::read_json_text<RuleActionConfig>(R"({"type":"modify_request","id":"x","enabled":false})");
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ(action->id(), std::optional<std::string>("x"));
    EXPECT_EQ(action->enabled(), std::optional<bool>(false));
    EXPECT_EQ(rule_action_type(*action), "modify_request");
}

}  // namespace
}  // namespace kestrow::rules::forward_config

namespace kestrow::rules::forward_config {
namespace {

TEST(RuleActionConfigDebugText, NamesKindsAndFieldsByTheirInMemoryNames) {
    struct Row {
        const char* action;
        const char* text;
    };
    const Row rows[] = {
        {R"({"type":"reject","status":403,"enabled":false,"mode":"network_error","reason":"no"})",
         R"(Reject { id: None, enabled: Some(false), mode: NetworkError, status: 403, reason: Some("no") })"},
        {R"({"type":"modify_request","id":"m","operations":[{"type":"set_request_headers","entries":[["a","1"]]}]})",
         R"(ModifyRequest(ModifyRequestConfig { id: Some("m"), enabled: None, operations: [SetRequestHeaders { entries: [ModifyHeaderEntryConfig { key: "a", value: "1" }] }] }))"},
        {R"({"type":"select_upstream_proxy","proxyType":"Socks5","host":"h","port":1,"auth":{"username":"u","password":"secret"}})",
         R"(SelectUpstreamProxy { id: None, enabled: None, proxy_type: Socks5, host: "h", port: 1, auth: Some(ProxyAuth { username: "u", password: "****" }), tls_insecure: false })"},
        {R"({"type":"delay_response","delayMs":{"min":1,"max":2}})",
         "DelayResponse { id: None, enabled: None, delay_ms: Range { min: 1, max: 2 } }"},
        {R"({"type":"breakpoint","mode":"both","condition":{"conditions":[["url","not_eq"]]}})",
         R"(Breakpoint { id: None, enabled: None, mode: Both, timeout_sec: None, condition: Some(BreakpointConditionGroup { logic: None, conditions: [BreakpointCondition { field: "url", operator: NotEq, value: "" }] }), priority: None, preset: None })"},
        {R"({"type":"forward","subType":"content","headers":{"x":"y"}})",
         R"(Forward { id: None, enabled: None, sub_type: "content", target: None, file_path: None, mime_type: None, content: None, headers: Some({"x": "y"}), status_code: None, missing_status_code: None, follow_redirects: None, timeout_ms: None, protocol: None })"},
    };
    for (const auto& row : rows) {
        auto action = utils::read_json_text<RuleActionConfig>(row.action);
        ASSERT_TRUE(action.has_value()) << row.action;
        EXPECT_EQ(utils::to_debug_text(*action), row.text);
    }
    auto matcher = utils::read_json_text<RuleMatchConfig>(
        R"({"port":{"type":"range","value":[1,2]},"method":{"type":"list","value":["GET"]},"originProtocol":"https"})");
    ASSERT_TRUE(matcher.has_value());
    EXPECT_EQ(
        utils::to_debug_text(*matcher),
        "RuleMatchConfig { domain: None, domains: None, origin_protocol: Some(Https), port: "
        "Some(PortMatcherConfig { matcher_type: Range, value: Range([1, 2]) }), path: None, query: None, "
        "method: Some(MethodMatcherConfig { matcher_type: List, value: List([\"GET\"]) }), headers: None }");
}

}  // namespace
}  // namespace kestrow::rules::forward_config
