#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrow/rules/forward_config/normalize.hpp"
#include "kestrow/rules/unicode_trim.hpp"

namespace kestrow::rules::forward_config {
namespace {

std::vector<RuleActionConfig> actions_from(const char* json) {
    auto actions = utils::read_json_text<std::vector<RuleActionConfig>>(json);
    EXPECT_TRUE(actions.has_value()) << (actions ? "" : actions.error().message);
    return actions.value_or(std::vector<RuleActionConfig>{});
}

struct NormalizeCase {
    const char* name;
    const char* input;     // an action list
    const char* expected;  // the normalised list
};

TEST(NormalizeRuleActions, CleansAndOrdersActions) {
    constexpr NormalizeCase cases[] = {
        {"empty", "[]", "[]"},
        {"offline drops both speeds",
         R"([{"type":"rate_limit","mode":"offline","requestSpeed":{"max":5},"responseSpeed":{"max":6}}])",
         R"([{"type":"rate_limit","id":null,"enabled":null,"mode":"offline","requestSpeed":null,"responseSpeed":null}])"},
        {"throttle speeds",
         R"([{"type":"rate_limit","requestSpeed":{"max":0,"burst":9}},{"type":"rate_limit","requestSpeed":{"max":500,"burst":0},"responseSpeed":{"max":500,"burst":100}},{"type":"rate_limit","requestSpeed":{"max":500,"burst":800},"responseSpeed":{"max":500}}])",
         R"([{"type":"rate_limit","id":null,"enabled":null,"mode":"throttle","requestSpeed":null,"responseSpeed":null},{"type":"rate_limit","id":null,"enabled":null,"mode":"throttle","requestSpeed":{"max":500,"burst":null},"responseSpeed":{"max":500,"burst":500}},{"type":"rate_limit","id":null,"enabled":null,"mode":"throttle","requestSpeed":{"max":500,"burst":800},"responseSpeed":{"max":500,"burst":null}}])"},
        {"dns default with padded ip becomes custom", R"([{"type":"dns_resolve","ip":" \t10.0.0.1\u3000 "}])",
         R"([{"type":"dns_resolve","id":null,"enabled":null,"mode":"custom","ip":"10.0.0.1"}])"},
        {"dns blank ip dropped, mode kept",
         R"([{"type":"dns_resolve","ip":"   "},{"type":"dns_resolve","mode":"custom","ip":"\u00a0"}])",
         R"([{"type":"dns_resolve","id":null,"enabled":null,"mode":"default","ip":null},{"type":"dns_resolve","id":null,"enabled":null,"mode":"custom","ip":null}])"},
        {"upstream host and user trimmed, password kept",
         R"([{"type":"select_upstream_proxy","proxyType":"Http","host":" p.test ","port":1,"auth":{"username":" u ","password":" s "}}])",
         R"([{"type":"select_upstream_proxy","id":null,"enabled":null,"proxyType":"Http","host":"p.test","port":1,"auth":{"username":"u","password":" s "},"tlsInsecure":false}])"},
        {"fixed order",
         R"([{"type":"delay_response","delayMs":1},{"type":"forward","subType":"service"},{"type":"reject","status":1}])",
         R"([{"type":"forward","id":null,"enabled":null,"subType":"service","target":null,"filePath":null,"mimeType":null,"content":null,"headers":null,"statusCode":null,"missingStatusCode":null,"followRedirects":null,"timeoutMs":null,"protocol":null},{"type":"reject","id":null,"enabled":null,"mode":"response","status":1,"reason":null},{"type":"delay_response","id":null,"enabled":null,"delayMs":1}])"},
        {"equal weights keep their order",
         R"([{"type":"modify_request","id":"b"},{"type":"rate_limit","id":"t2"},{"type":"modify_request","id":"a"},{"type":"rate_limit","id":"o","mode":"offline"}])",
         R"([{"type":"modify_request","id":"b","enabled":null,"operations":[]},{"type":"modify_request","id":"a","enabled":null,"operations":[]},{"type":"rate_limit","id":"t2","enabled":null,"mode":"throttle","requestSpeed":null,"responseSpeed":null},{"type":"rate_limit","id":"o","enabled":null,"mode":"offline","requestSpeed":null,"responseSpeed":null}])"},
        {"cleaning moves a rate limit to the response stage",
         R"([{"type":"rate_limit","requestSpeed":{"max":0},"responseSpeed":{"max":9}},{"type":"modify_response"}])",
         R"([{"type":"modify_response","id":null,"enabled":null,"operations":[]},{"type":"rate_limit","id":null,"enabled":null,"mode":"throttle","requestSpeed":null,"responseSpeed":{"max":9,"burst":null}}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto once = normalize_rule_action_configs(actions_from(c.input));
        const std::string text = utils::to_json_text(once);
        EXPECT_EQ(text, c.expected);
        // Idempotent: normalising again gives the same bytes.
        EXPECT_EQ(utils::to_json_text(normalize_rule_action_configs(once)), text);
    }
}

TEST(NormalizeRuleActions, WeightsFollowTheFixedOrder) {
    struct Row {
        const char* action;
        std::uint16_t weight;
    };
    const Row rows[] = {
        {R"({"type":"forward","subType":"service"})", 10},
        {R"({"type":"forward","subType":"content"})", 20},
        {R"({"type":"forward","subType":"local_file"})", 20},
        {R"({"type":"forward","subType":"local_dir"})", 20},
        {R"({"type":"reject","status":1})", 30},
        {R"({"type":"forward","subType":"Service"})", 39},
        {R"({"type":"dns_resolve"})", 40},
        {R"({"type":"select_upstream_proxy","proxyType":"Http","host":"h","port":1})", 45},
        {R"({"type":"modify_request"})", 50},
        {R"({"type":"delay_request","delayMs":1})", 55},
        {R"({"type":"rate_limit"})", 60},
        {R"({"type":"rate_limit","requestSpeed":{"max":1},"responseSpeed":{"max":1}})", 60},
        {R"({"type":"rate_limit","mode":"offline","responseSpeed":{"max":1}})", 88},
        {R"({"type":"rate_limit","responseSpeed":{"max":1}})", 88},
        {R"({"type":"breakpoint","mode":"request"})", 70},
        {R"({"type":"breakpoint","mode":"both"})", 70},
        {R"({"type":"modify_response"})", 80},
        {R"({"type":"delay_response","delayMs":1})", 84},
        {R"({"type":"breakpoint","mode":"response"})", 90},
    };
    for (const auto& row : rows) {
        auto action = utils::read_json_text<RuleActionConfig>(row.action);
        ASSERT_TRUE(action.has_value()) << row.action;
        EXPECT_EQ(rule_action_order_weight(*action), row.weight) << row.action;
    }
    // An offline rate limit always weighs 60 once cleaned.
    auto offline = utils::read_json_text<RuleActionConfig>(
        R"({"type":"rate_limit","mode":"offline","responseSpeed":{"max":1}})");
    ASSERT_TRUE(offline.has_value());
    EXPECT_EQ(rule_action_order_weight(normalize_rule_action_config(*offline)), 60);
}

TEST(NormalizeRuleActions, DnsResolveMode) {
    using M = DnsResolveMode;
    EXPECT_EQ(normalize_dns_resolve_mode(M::Default, std::nullopt), M::Default);
    EXPECT_EQ(normalize_dns_resolve_mode(M::Custom, std::nullopt), M::Custom);
    EXPECT_EQ(normalize_dns_resolve_mode(M::Custom, std::string("  ")), M::Custom);
    EXPECT_EQ(normalize_dns_resolve_mode(M::Default, std::string(" 1.2.3.4")), M::Custom);
    EXPECT_EQ(normalize_dns_resolve_mode(M::Default, std::string(" \n")), M::Default);
}

TEST(NormalizeForwardRules, TouchesOnlyActions) {
    auto rules = utils::read_json_text<std::vector<ForwardRuleConfig>>(
        R"([{"id":" x ","description":" d ","enabled":false,"builtin":true,"actions":[{"type":"breakpoint","mode":"response"},{"type":"forward","subType":"content"}]},{"id":"y","description":"","enabled":true}])");
    ASSERT_TRUE(rules.has_value());
    const auto once = normalize_forward_rules_config(*rules);
    ASSERT_EQ(once.size(), 2u);
    EXPECT_EQ(once[0].id, " x ");
    EXPECT_EQ(once[0].description, " d ");
    EXPECT_TRUE(once[0].builtin);
    ASSERT_EQ(once[0].actions.size(), 2u);
    EXPECT_EQ(rule_action_type(once[0].actions[0]), "forward");
    EXPECT_EQ(rule_action_type(once[0].actions[1]), "breakpoint");
    EXPECT_EQ(once[1], (*rules)[1]);

    std::string first;
    std::string second;
    write_forward_rules_json(first, once);
    write_forward_rules_json(second, normalize_forward_rules_config(once));
    EXPECT_EQ(first, second);
}

TEST(UnicodeTrim, RemovesWhiteSpaceOfEveryKind) {
    struct Row {
        std::string input;
        std::string expected;
    };
    const Row rows[] = {
        {"", ""},
        {"   ", ""},
        {" \t\n\v\f\ra b\r\n", "a b"},
        {"\u00a0\u2003x\u3000\u2029", "x"},
        {"\u0085y\u1680", "y"},
        {"\u200bz", "\u200bz"},  // zero width space is not White_Space
        {"\xff ", "\xff"},
        {"é ", "é"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(trim_unicode_whitespace(row.input), row.expected) << row.input;
    }
}

}  // namespace
}  // namespace kestrow::rules::forward_config
