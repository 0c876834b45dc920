#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "kestrow/rules/forward_engine/rule_match.hpp"

namespace kestrow::rules::forward_engine {
namespace {

using engine_testing::LogCapture;
using engine_testing::rule_from_json;
using Strings = std::vector<std::string>;

std::string rule_json(const std::string& match, bool enabled = true) {
    return R"({"id":"r1","description":"test rule","enabled":)" + std::string(enabled ? "true" : "false") +
           R"(,"match":)" + match + "}";
}

ForwardRequestInfo request(const std::string& scheme, const std::string& host,
                           std::optional<std::uint16_t> port, const std::string& target,
                           std::map<std::string, std::string> headers = {},
                           const std::string& method = "GET") {
    return ForwardRequestInfo::create(scheme, host, port, target, std::move(headers)).with_method(method);
}

TEST(RuleMatching, ConditionTable) {
    struct Row {
        const char* name;
        std::string match;
        ForwardRequestInfo request;
        bool expected;
    };
    const auto get = request("http", "api.example.com", 80, "/users/42?x=1&flag=");
    const Row rows[] = {
        {"no conditions", "{}", get, true},
        {"exact domain", R"({"domain":{"type":"exact","value":"api.example.com"}})", get, true},
        {"exact domain case", R"({"domain":{"type":"exact","value":"API.example.com"}})", get, false},
        {"domains list second",
         R"({"domains":[{"type":"exact","value":"x"},{"type":"wildcard","value":"*.example.com"}]})", get,
         true},
        {"empty domains list", R"({"domains":[]})", get, false},
        {"list wins over single",
         R"({"domain":{"type":"exact","value":"api.example.com"},"domains":[{"type":"exact","value":"x"}]})",
         get, false},
        {"protocol http upper", R"({"originProtocol":"http"})", request("HTTP", "h", 80, "/"), true},
        {"protocol http not https", R"({"originProtocol":"http"})", request("https", "h", 443, "/"), false},
        {"protocol https", R"({"originProtocol":"https"})", request("https", "h", 443, "/"), true},
        {"protocol all", R"({"originProtocol":"all"})", request("ws", "h", 1, "/"), true},
        {"port default https", R"({"port":{"type":"single","value":443}})",
         request("https", "h", std::nullopt, "/"), true},
        {"port default HTTPS is 80", R"({"port":{"type":"single","value":443}})",
         request("HTTPS", "h", std::nullopt, "/"), false},
        {"port backwards range", R"({"port":{"type":"range","value":[9000,8000]}})",
         request("http", "h", 8500, "/"), false},
        {"path regex", R"({"path":{"type":"regex","value":"api"}})",
         request("http", "h", 80, "/shop/api/users"), true},
        {"path bad regex", R"({"path":{"type":"regex","value":"("}})", get, false},
        {"path ignores query", R"({"path":{"type":"exact","value":"/users/42"}})", get, true},
        {"method case", R"({"method":{"type":"single","value":"get"}})", get, true},
        {"method list", R"({"method":{"type":"list","value":["PUT","POST"]}})", get, false},
        {"query exists empty value", R"({"query":{"flag":{"type":"exists","value":""}}})", get, true},
        {"query exists missing", R"({"query":{"nope":{"type":"exists","value":""}}})", get, false},
        {"query value", R"({"query":{"x":{"type":"exact","value":"1"}}})", get, true},
        {"query value missing", R"({"query":{"y":{"type":"exact","value":"1"}}})", get, false},
        {"query value mismatch", R"({"query":{"x":{"type":"exact","value":"2"}}})", get, false},
        {"header any case", R"({"headers":{"x-token":{"type":"exact","value":"t"}}})",
         request("http", "h", 80, "/", {{"X-Token", "t"}}), true},
        {"header condition in capitals", R"({"headers":{"X-TOKEN":{"type":"exists","value":""}}})",
         request("http", "h", 80, "/", {{"x-token", ""}}), true},
        {"header exists missing", R"({"headers":{"x-token":{"type":"exists","value":""}}})",
         request("http", "h", 80, "/", {}), false},
        {"header wildcard", R"({"headers":{"user-agent":{"type":"wildcard","value":"curl/*"}}})",
         request("http", "h", 80, "/", {{"User-Agent", "curl/8.0"}}), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rule_matches(rule_from_json(rule_json(row.match)), row.request).has_value(), row.expected);
    }
}

TEST(RuleMatching, DomainAndPathCapturesCombine) {
    const auto rule = rule_from_json(rule_json(
        R"({"domain":{"type":"wildcard","value":"*.example.com"},"path":{"type":"template","value":"/users/{id}"}})"));
    const auto captures = rule_matches(rule, request("https", "a.b.example.com", 443, "/users/42"));
    ASSERT_TRUE(captures.has_value());
    EXPECT_EQ(captures->ordered, (Strings{"a.b", "42"}));
    EXPECT_EQ(captures->domain_captures, (Strings{"a.b"}));
    EXPECT_EQ(captures->path_captures, (Strings{"42"}));
    EXPECT_EQ(captures->named, (std::map<std::string, std::string>{{"id", "42"}}));

    const auto first_wins = rule_from_json(rule_json(
        R"({"domains":[{"type":"wildcard","value":"*.example.com"},{"type":"wildcard","value":"*.*.example.com"}]})"));
    EXPECT_EQ(rule_matches(first_wins, request("http", "a.b.example.com", 80, "/"))->domain_captures,
              (Strings{"a.b"}));
}

TEST(RuleMatching, DisabledRuleWritesTwoLines) {
    const LogCapture logs;
    const auto rule = rule_from_json(rule_json(R"({"path":{"type":"exact","value":"/"}})", false));
    EXPECT_FALSE(rule_matches(rule, request("http", "h", 80, "/")).has_value());
    EXPECT_EQ(logs.lines(), (Strings{"[规则匹配] 开始匹配规则: id=r1, description=test rule",
                                     "[规则匹配] 规则未启用，跳过: id=r1"}));
}

TEST(RuleMatching, TraceLinesAndCaptures) {
    const LogCapture logs;
    const auto rule = rule_from_json(rule_json(
        R"({"path":{"type":"wildcard","value":"/a/*"},"headers":{"authorization":{"type":"exists","value":""}}})"));
    ASSERT_TRUE(
        rule_matches(rule, request("http", "h", 80, "/a/b", {{"Authorization", "Bearer top-secret"}})));
    EXPECT_TRUE(logs.has(
        "[规则匹配] 检查路径: 请求=/a/b, 规则=StringMatcher { matcher_type: Wildcard, value: \"/a/*\" }"));
    EXPECT_TRUE(logs.has("[规则匹配] ✓ Header 匹配成功"));
    EXPECT_TRUE(logs.has("[规则匹配] ✓ 规则匹配成功: id=r1, description=test rule"));
    EXPECT_TRUE(logs.has(R"([规则匹配] 捕获结果: ordered=["b"] named={})"));
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.find("top-secret"), std::string::npos) << line;
    }

    const LogCapture quiet;
    ASSERT_TRUE(rule_matches(rule_from_json(rule_json("{}")), request("http", "h", 80, "/")));
    EXPECT_FALSE(quiet.has("捕获结果"));
}

TEST(RuleMatching, MismatchLines) {
    const LogCapture logs;
    EXPECT_FALSE(rule_matches(rule_from_json(rule_json(R"({"port":{"type":"single","value":81}})")),
                              request("http", "h", std::nullopt, "/")));
    EXPECT_TRUE(logs.has("[规则匹配] 端口不匹配: 80"));
    EXPECT_FALSE(rule_matches(rule_from_json(rule_json(R"({"query":{"q":{"type":"exists","value":""}}})")),
                              request("http", "h", 80, "/")));
    EXPECT_TRUE(logs.has("[规则匹配] Query 不存在: q"));
    EXPECT_FALSE(rule_matches(rule_from_json(rule_json(R"({"domain":{"type":"exact","value":"x"}})")),
                              request("http", "h", 80, "/")));
    EXPECT_TRUE(logs.has("[规则匹配] 域名不匹配: h 不符合规则"));
}

}  // namespace
}  // namespace kestrow::rules::forward_engine
