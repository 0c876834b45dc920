#include <gtest/gtest.h>

#include "kestrow/rules/matched_rule.hpp"

namespace kestrow::rules {
namespace {

TEST(MatchedRuleJson, WritesEveryKeyInOrder) {
    const MatchedRule rule{"r1", std::nullopt, {"domain: a.test, b.test", "path: /x"}, "forward"};
    EXPECT_EQ(
        utils::to_json_text(rule),
        R"({"rule_id":"r1","rule_name":null,"matched_conditions":["domain: a.test, b.test","path: /x"],)"
        R"("action_type":"forward"})");
}

TEST(MatchedRuleJson, ReadsBackWhatItWrites) {
    const MatchedRule rule{"r2", "Block ads", {}, "reject"};
    const auto read = utils::read_json_text<MatchedRule>(utils::to_json_text(rule));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, rule);
}

TEST(MatchedRuleJson, ReadingErrors) {
    const struct {
        const char* text;
        const char* error;
    } rows[] = {
        {R"({"rule_id":"r","matched_conditions":[]})", "missing field `action_type`"},
        {R"(["r",null,[]])", "invalid length 3, expected struct MatchedRule with 4 elements"},
        {R"("r")", "invalid type: string \"r\", expected struct MatchedRule"},
    };
    for (const auto& row : rows) {
        const auto read = utils::read_json_text<MatchedRule>(row.text);
        ASSERT_FALSE(read) << row.text;
        EXPECT_EQ(read.error().message, row.error);
    }
    const auto without_name = utils::read_json_text<MatchedRule>(R"(["r",null,["a"],"delay"])");
    ASSERT_TRUE(without_name);
    EXPECT_FALSE(without_name->rule_name);
}

}  // namespace
}  // namespace kestrow::rules
