#pragma once

#include <optional>
#include <span>
#include <vector>

#include "kestrow/rules/forward_config/forward_rule_config.hpp"
#include "kestrow/rules/forward_engine/forward_request_info.hpp"
#include "kestrow/rules/forward_engine/match_captures.hpp"
#include "kestrow/rules/forward_engine/rule_action_bundle.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::rules::forward_engine {

// The rule's actions in the fixed order they are applied in; none when the stored order is already
// that order (the usual case: rules are stored normalised).
std::optional<std::vector<forward_config::RuleActionConfig>> ordered_rule_actions(
    const forward_config::ForwardRuleConfig& rule);

// One rule's verdict with its actions given in the fixed order. The rule is only read: a scan applies
// the rule it holds in its list, never a copy of it.
utils::Result<RuleActionBundle> apply_rule_in_order(const forward_config::ForwardRuleConfig& rule,
                                                    std::span<const forward_config::RuleActionConfig> actions,
                                                    const ForwardRequestInfo& request,
                                                    const MatchCaptures& captures);

}  // namespace kestrow::rules::forward_engine
