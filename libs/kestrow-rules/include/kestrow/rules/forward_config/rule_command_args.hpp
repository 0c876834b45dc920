#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/rules/forward_config/forward_rule_config.hpp"
#include "kestrow/rules/forward_config/rule_settings.hpp"
#include "kestrow/utils/json_value.hpp"

// How the rule commands take their record argument out of the command's JSON arguments. A failure is
// the text the command returns: "invalid args `{key}` for command `{command}`: {reason}", where the
// reason is "command {command} missing required key {key}" or the reader's message.
namespace kestrow::rules::forward_config {

inline constexpr std::string_view kUpdateRuleSettingsCommand = "update_rule_settings";
inline constexpr std::string_view kUpsertForwardRuleConfigCommand = "upsert_forward_rule_config";
inline constexpr std::string_view kUpdateRuleRateLimitsCommand = "update_rule_rate_limits";
inline constexpr std::string_view kUpdateForwardRulesConfigCommand = "update_forward_rules_config";

// update_rule_settings, argument "settings".
std::expected<RuleEngineSettings, std::string> decode_update_rule_settings_args(const utils::Json& args);

// upsert_forward_rule_config, argument "rule".
std::expected<ForwardRuleConfig, std::string> decode_upsert_forward_rule_config_args(const utils::Json& args);

// update_rule_rate_limits, argument "rateLimits".
std::expected<RateLimitStoreConfig, std::string> decode_update_rule_rate_limits_args(const utils::Json& args);

// update_forward_rules_config, argument "rules" (an array of rules).
std::expected<std::vector<ForwardRuleConfig>, std::string> decode_update_forward_rules_config_args(
    const utils::Json& args);

}  // namespace kestrow::rules::forward_config
