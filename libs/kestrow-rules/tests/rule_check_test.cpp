#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrow/rules/forward_config/forward_rule_config.hpp"
#include "kestrow/rules/forward_config/rule_check.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::forward_config {
namespace {

// A rule "r1" made of the JSON members given (match, responseFilter, actions).
ForwardRuleConfig checked_rule(const std::string& members) {
    auto rule = utils::read_json_text<ForwardRuleConfig>(R"({"id":"r1","description":"d","enabled":true)" +
                                                         members + "}");
    EXPECT_TRUE(rule.has_value()) << (rule ? "" : rule.error().message);
    return rule ? *rule : ForwardRuleConfig{};
}

TEST(RuleCheck, EveryRegexOfARuleMustCompile) {
    struct Row {
        const char* name;
        const char* members;
        // Empty when the rule is accepted; else a part of the error text.
        const char* refused;
    };
    const Row rows[] = {
        {"valid path regex", R"(,"match":{"path":{"type":"regex","value":"^/api/(v\\d+)/"}})", ""},
        {"unclosed group in the path", R"(,"match":{"path":{"type":"regex","value":"(a"}})",
         R"(the regular expression "(a" of the path matcher is not valid (missing ): (a))"},
        {"back reference in the path", R"(,"match":{"path":{"type":"regex","value":"(a)\\1"}})",
         R"(the regular expression "(a)\1" of the path matcher is not valid (invalid escape sequence: \1))"},
        {"an unclosed group as a wildcard is only text",
         R"(,"match":{"path":{"type":"wildcard","value":"(a*"}})", ""},
        {"an unclosed group as exact text is only text", R"(,"match":{"path":{"type":"exact","value":"(a"}})",
         ""},
        {"host", R"(,"match":{"domain":{"type":"regex","value":"[a-"}})", "of the host matcher"},
        {"one of several hosts",
         R"(,"match":{"domains":[{"type":"regex","value":"ok\\.test"},{"type":"regex","value":"*x"}]})",
         R"("*x" of the host matcher)"},
        {"query parameter", R"(,"match":{"query":{"id":{"type":"regex","value":"a{2,1}"}}})",
         R"(of the matcher of query parameter "id")"},
        {"header", R"(,"match":{"headers":{"X-A":{"type":"regex","value":"(?<name"}}})",
         R"(of the matcher of header "X-A")"},
        {"response filter on a header",
         R"(,"responseFilter":{"conditions":[{"field":"header","key":"X-B","op":"regex","value":"("}]})",
         R"(of the response filter's condition on header "X-B")"},
        {"response filter on the content type",
         R"(,"responseFilter":{"conditions":[{"field":"content_type","op":"regex","value":"json("}]})",
         "of the response filter's condition on the content type"},
        {"response filter on the body",
         R"(,"responseFilter":{"conditions":[{"field":"body","op":"regex","value":"\\"}]})",
         "of the response filter's condition on the body"},
        {"the same text compared as text",
         R"(,"responseFilter":{"conditions":[{"field":"body","op":"contains",
          "value":"("}]})",
         ""},
        {"request body replacement", R"(,"actions":[{"type":"modify_request","operations":[{"type":
          "text_replace_request_body","find":"(x","replace":"y","useRegex":true}]}])",
         "of the find text of a request body replacement"},
        {"response body replacement", R"(,"actions":[{"type":"modify_response","operations":[{"type":
          "text_replace_response_body","find":"x++(","replace":"y","useRegex":true}]}])",
         "of the find text of a response body replacement"},
        {"a replacement without regex finds the text as it stands", R"(,"actions":[{"type":"modify_response",
          "operations":[{"type":"text_replace_response_body","find":"(x","replace":"y"}]}])",
         ""},
        {"the head texts are still checked", R"(,"actions":[{"type":"modify_request","operations":[{"type":
          "set_request_headers","entries":[{"key":"X-Inj","value":"a\r\nb"}]}]}])",
         "holds a line break"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto checked = check_rule_for_save(checked_rule(row.members));
        EXPECT_EQ(checked.has_value(), std::string(row.refused).empty());
        if (!checked) {
            EXPECT_EQ(checked.error().kind(), utils::HttpError::Kind::InvalidConfig);
            EXPECT_NE(checked.error().to_string().find("Rule \"r1\""), std::string::npos);
            EXPECT_NE(checked.error().to_string().find(row.refused), std::string::npos)
                << checked.error().to_string();
        }
    }
}

TEST(RuleCheck, TheFirstBrokenRuleOfAListIsNamed) {
    auto good = checked_rule(R"(,"match":{"path":{"type":"regex","value":"a+"}})");
    auto bad = checked_rule(R"(,"match":{"path":{"type":"regex","value":"(a"}})");
    bad.id = "second";
    const std::vector<ForwardRuleConfig> rules = {good, bad};
    const auto checked = check_rules_for_save(rules);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(
        checked.error().to_string(),
        "Invalid configuration: Rule \"second\": the regular expression \"(a\" of the path matcher is not "
        "valid (missing ): (a), so it could never match");
    EXPECT_TRUE(check_rules_for_save(std::vector<ForwardRuleConfig>{good}).has_value());
}

}  // namespace
}  // namespace kestrow::rules::forward_config
