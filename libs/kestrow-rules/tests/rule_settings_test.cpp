#include <gtest/gtest.h>

#include "json_case.hpp"
#include "kestrow/rules/forward_config/rule_command_args.hpp"
#include "kestrow/rules/forward_config/rule_settings.hpp"

namespace kestrow::rules::forward_config {
namespace {

using testing::expect_json_cases;
using testing::JsonCase;

TEST(RuleEngineSettingsJson, ReadsTheLoggingSwitch) {
    constexpr JsonCase cases[] = {
        {"empty object", "{}", R"({"enableLogging":true})"},
        {"off", R"({"enableLogging":false})", R"({"enableLogging":false})"},
        {"other key skipped", R"({"enableLogging":false,"x":1})", R"({"enableLogging":false})"},
        {"null", R"({"enableLogging":null})", "invalid type: null, expected a boolean"},
        {"text", R"({"enableLogging":"false"})", R"(invalid type: string "false", expected a boolean)"},
        {"empty array", "[]", R"({"enableLogging":true})"},
        {"array of one", "[false]", R"({"enableLogging":false})"},
        {"array of two", "[true,false]", "invalid length 2, expected fewer elements in array"},
        {"record as number", "1", "invalid type: integer `1`, expected struct RuleEngineSettings"},
    };
    expect_json_cases<RuleEngineSettings>(cases);
}

TEST(RateLimitStoreConfigJson, ReadsGlobalLimitsUnchanged) {
    constexpr JsonCase cases[] = {
        {"empty object", "{}", R"({"requestSpeed":null,"responseSpeed":null})"},
        {"request only", R"({"requestSpeed":{"max":100}})",
         R"({"requestSpeed":{"max":100,"burst":null},"responseSpeed":null})"},
        {"zero limits kept", R"({"requestSpeed":{"max":0,"burst":0},"responseSpeed":{"max":0}})",
         R"({"requestSpeed":{"max":0,"burst":0},"responseSpeed":{"max":0,"burst":null}})"},
        {"burst without max", R"({"responseSpeed":{"burst":10}})", "missing field `max`"},
        {"negative max", R"({"requestSpeed":{"max":-1}})", "invalid value: integer `-1`, expected u32"},
        {"fractional max", R"({"requestSpeed":{"max":1.5}})",
         "invalid type: floating point `1.5`, expected u32"},
        {"max too large", R"({"requestSpeed":{"max":4294967296}})",
         "invalid value: integer `4294967296`, expected u32"},
        {"other key skipped", R"({"x":{"max":1}})", R"({"requestSpeed":null,"responseSpeed":null})"},
        {"empty array", "[]", R"({"requestSpeed":null,"responseSpeed":null})"},
        {"array of one", R"([{"max":5}])", R"({"requestSpeed":{"max":5,"burst":null},"responseSpeed":null})"},
        {"array of three", "[null,null,null]", "invalid length 3, expected fewer elements in array"},
        {"null record", "null", "invalid type: null, expected struct RateLimitStoreConfig"},
    };
    expect_json_cases<RateLimitStoreConfig>(cases);
}

TEST(RuleCommandArgs, DecodesEachCommandsRecord) {
    using utils::Json;
    auto settings = decode_update_rule_settings_args(Json::parse(R"({"settings":{}})"));
    ASSERT_TRUE(settings.has_value());
    EXPECT_TRUE(settings->enable_logging);
    settings = decode_update_rule_settings_args(Json::parse(R"({"settings":{"enableLogging":false}})"));
    ASSERT_TRUE(settings.has_value());
    EXPECT_FALSE(settings->enable_logging);

    auto limits = decode_update_rule_rate_limits_args(Json::parse(R"({"rateLimits":{}})"));
    ASSERT_TRUE(limits.has_value());
    EXPECT_EQ(*limits, RateLimitStoreConfig{});

    struct Row {
        const char* name;
        std::string error;
        const char* expected;
    };
    const Row rows[] = {
        {"missing rule", decode_upsert_forward_rule_config_args(Json::parse(R"({"rules":[]})")).error(),
         "invalid args `rule` for command `upsert_forward_rule_config`: command upsert_forward_rule_config "
         "missing "
         "required key rule"},
        {"bad rule",
         decode_upsert_forward_rule_config_args(Json::parse(R"({"rule":{"id":"a","description":""}})"))
             .error(),
         "invalid args `rule` for command `upsert_forward_rule_config`: missing field `enabled`"},
        {"settings null",
         decode_update_rule_settings_args(Json::parse(R"({"settings":{"enableLogging":null}})")).error(),
         "invalid args `settings` for command `update_rule_settings`: invalid type: null, expected a "
         "boolean"},
        {"limit without max",
         decode_update_rule_rate_limits_args(Json::parse(R"({"rateLimits":{"requestSpeed":{"burst":1}}})"))
             .error(),
         "invalid args `rateLimits` for command `update_rule_rate_limits`: missing field `max`"},
        {"rules not a list", decode_update_forward_rules_config_args(Json::parse(R"({"rules":{}})")).error(),
         "invalid args `rules` for command `update_forward_rules_config`: invalid type: map, expected a "
         "sequence"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error, row.expected) << row.name;
    }

    auto rules = decode_update_forward_rules_config_args(
        Json::parse(R"({"rules":[{"id":"a","description":"","enabled":true}]})"));
    ASSERT_TRUE(rules.has_value());
    ASSERT_EQ(rules->size(), 1u);
    auto rule = decode_upsert_forward_rule_config_args(Json::parse(R"({"rule":["a","",true]})"));
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(*rule, rules->front());
}

}  // namespace
}  // namespace kestrow::rules::forward_config
