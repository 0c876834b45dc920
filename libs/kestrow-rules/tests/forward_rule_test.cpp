#include <gtest/gtest.h>

#include "json_case.hpp"
#include "kestrow/rules/forward_config/forward_rule_config.hpp"

namespace kestrow::rules::forward_config {
namespace {

using testing::expect_json_cases;
using testing::JsonCase;

constexpr const char* kEmptyMatch =
    R"({"domain":null,"domains":null,"originProtocol":null,"port":null,"path":null,"query":null,"method":null,"headers":null})";

std::string minimal_rule(const char* id, const char* description) {
    return std::string(R"({"id":")") + id + R"(","description":")" + description +
           R"(","enabled":true,"builtin":false,"stopAfterMatched":false,"match":)" + kEmptyMatch +
           R"(,"responseFilter":null,"actions":[]})";
}

TEST(ForwardRuleConfigJson, ReadsRulesWithDefaults) {
    const std::string minimal = minimal_rule("a", "");
    const JsonCase cases[] = {
        {"three required keys", R"({"id":"a","description":"","enabled":true})", minimal.c_str()},
        {"keys in any order, unknown key dropped", R"({"name":"x","enabled":true,"description":"","id":"a"})",
         minimal.c_str()},
        {"responseFilter null", R"({"id":"a","description":"","enabled":true,"responseFilter":null})",
         minimal.c_str()},
        {"array of three", R"(["a","",true])", minimal.c_str()},
        {"array of two", R"(["a",""])",
         "invalid length 2, expected struct ForwardRuleConfig with 8 elements"},
        {"array of nine", R"(["a","",true,false,false,{},null,[],1])",
         "invalid length 9, expected fewer elements in array"},
        {"no enabled", R"({"id":"a","description":""})", "missing field `enabled`"},
        {"Enabled only", R"({"id":"a","description":"","Enabled":true})", "missing field `enabled`"},
        {"enabled as text", R"({"id":"a","description":"","enabled":"true"})",
         R"(invalid type: string "true", expected a boolean)"},
        {"no description", R"({"id":"a","enabled":true})", "missing field `description`"},
        {"match null", R"({"id":"a","description":"","enabled":true,"match":null})",
         "invalid type: null, expected struct RuleMatchConfig"},
        {"actions null", R"({"id":"a","description":"","enabled":true,"actions":null})",
         "invalid type: null, expected a sequence"},
        {"builtin null", R"({"id":"a","description":"","enabled":true,"builtin":null})",
         "invalid type: null, expected a boolean"},
        {"id null", R"({"id":null,"description":"","enabled":true})",
         "invalid type: null, expected a string"},
        {"rule as string", R"("a")", R"(invalid type: string "a", expected struct ForwardRuleConfig)"},
        {"bad action fails the rule",
         R"({"id":"a","description":"","enabled":true,"actions":[{"type":"reject"}]})",
         "missing field `status`"},
        {"full rule",
         R"({"actions":[{"type":"reject","status":403}],"responseFilter":{"logic":"or"},"match":{"domain":{"type":"exact","value":"a.test"}},"stopAfterMatched":true,"builtin":true,"enabled":false,"description":"d","id":"r"})",
         R"({"id":"r","description":"d","enabled":false,"builtin":true,"stopAfterMatched":true,"match":{"domain":{"type":"exact","value":"a.test"},"domains":null,"originProtocol":null,"port":null,"path":null,"query":null,"method":null,"headers":null},"responseFilter":{"logic":"or","conditions":[]},"actions":[{"type":"reject","id":null,"enabled":null,"mode":"response","status":403,"reason":null}]})"},
    };
    expect_json_cases<ForwardRuleConfig>(cases);
}

TEST(ForwardRuleConfigJson, ListKeepsOrderAndFailsAsAWhole) {
    auto rules = read_forward_rules(utils::Json::parse(
        R"([{"id":"b","description":"","enabled":true},{"id":"a","description":"","enabled":false}])"));
    ASSERT_TRUE(rules.has_value());
    ASSERT_EQ(rules->size(), 2u);
    EXPECT_EQ((*rules)[0].id, "b");
    EXPECT_EQ((*rules)[1].id, "a");

    std::string text;
    write_forward_rules_json(text, *rules);
    std::string disabled = minimal_rule("a", "");
    disabled.replace(disabled.find("true"), 4, "false");
    std::string expected = "[";
    expected.append(minimal_rule("b", "")).append(",").append(disabled).append("]");
    EXPECT_EQ(text, expected);

    auto bad =
        read_forward_rules(utils::Json::parse(R"([{"id":"b","description":"","enabled":true},{"id":"a"}])"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "missing field `description`");
}

TEST(ForwardRuleConfigJson, EmptyListWritesBrackets) {
    std::string text = "x";
    write_forward_rules_json(text, {});
    EXPECT_EQ(text, "x[]");
}

}  // namespace
}  // namespace kestrow::rules::forward_config
