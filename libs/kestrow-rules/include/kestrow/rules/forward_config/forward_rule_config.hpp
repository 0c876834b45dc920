#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "kestrow/rules/forward_config/response_filter_config.hpp"
#include "kestrow/rules/forward_config/rule_action_config.hpp"
#include "kestrow/rules/forward_config/rule_match_config.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::forward_config {

// One forward rule: which requests it applies to, optionally which responses, and what it does.
// Rules travel as an ordered list, which is the matching order.
struct ForwardRuleConfig {
    std::string id;
    std::string description;
    bool enabled{false};
    // Supplied by the system itself.
    bool builtin{false};
    // A match ends the walk over later rules.
    bool stop_after_matched{false};
    RuleMatchConfig match;
    std::optional<ResponseFilterConfig> response_filter;
    // The user's order until normalisation puts them in their fixed order.
    std::vector<RuleActionConfig> actions;

    bool operator==(const ForwardRuleConfig&) const = default;
};

constexpr auto json_record(std::type_identity<ForwardRuleConfig>) {
    using utils::defaulted_field;
    using utils::required_field;
    return utils::JsonRecordDesc{
        "struct ForwardRuleConfig",
        required_field("id", &ForwardRuleConfig::id),
        required_field("description", &ForwardRuleConfig::description),
        required_field("enabled", &ForwardRuleConfig::enabled),
        defaulted_field("builtin", &ForwardRuleConfig::builtin),
        defaulted_field("stopAfterMatched", &ForwardRuleConfig::stop_after_matched),
        defaulted_field("match", &ForwardRuleConfig::match),
        utils::optional_defaulted_field("responseFilter", &ForwardRuleConfig::response_filter),
        defaulted_field("actions", &ForwardRuleConfig::actions)};
}

// Appends the compact JSON text of a rule list to `out`, straight into the buffer without building a
// tree. This text is what the rule commands return and what the rule-refresh poller hashes.
void write_forward_rules_json(std::string& out, const std::vector<ForwardRuleConfig>& rules);

// Reads a rule list; the first bad rule fails the whole list.
utils::JsonResult<std::vector<ForwardRuleConfig>> read_forward_rules(const utils::Json& value);

}  // namespace kestrow::rules::forward_config

// Compiled once each, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::ForwardRuleConfig);
KESTROW_JSON_EXTERN_CODEC(std::vector<kestrow::rules::forward_config::ForwardRuleConfig>);
