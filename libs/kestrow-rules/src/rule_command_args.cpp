#include "kestrow/rules/forward_config/rule_command_args.hpp"

#include "kestrow/utils/json_command_args.hpp"

namespace kestrow::rules::forward_config {

std::expected<RuleEngineSettings, std::string> decode_update_rule_settings_args(const utils::Json& args) {
    return utils::read_command_arg<RuleEngineSettings>(args, kUpdateRuleSettingsCommand, "settings");
}

std::expected<ForwardRuleConfig, std::string> decode_upsert_forward_rule_config_args(
    const utils::Json& args) {
    return utils::read_command_arg<ForwardRuleConfig>(args, kUpsertForwardRuleConfigCommand, "rule");
}

std::expected<RateLimitStoreConfig, std::string> decode_update_rule_rate_limits_args(
    const utils::Json& args) {
    return utils::read_command_arg<RateLimitStoreConfig>(args, kUpdateRuleRateLimitsCommand, "rateLimits");
}

std::expected<std::vector<ForwardRuleConfig>, std::string> decode_update_forward_rules_config_args(
    const utils::Json& args) {
    return utils::read_command_arg<std::vector<ForwardRuleConfig>>(args, kUpdateForwardRulesConfigCommand,
                                                                   "rules");
}

}  // namespace kestrow::rules::forward_config
