#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrow/rules/forward_config/forward_rule_config.hpp"

// Normalisation brings every rule into one canonical form: each action cleaned, and the actions of a
// rule put into a fixed order by weight (the order the engine applies them). Pure functions; applying
// any of them to its own result changes nothing.
namespace kestrow::rules::forward_config {

// Every rule normalised; same length and order.
std::vector<ForwardRuleConfig> normalize_forward_rules_config(std::vector<ForwardRuleConfig> rules);

// The rule with its actions normalised; every other field untouched.
ForwardRuleConfig normalize_forward_rule_config(ForwardRuleConfig rule);

// Each action cleaned, then stably sorted by weight (equal weights keep the user's order).
std::vector<RuleActionConfig> normalize_rule_action_configs(std::vector<RuleActionConfig> actions);

// Cleans one action: rate_limit speeds (offline drops both; a zero max drops a speed; a burst that is
// absent or 0 is dropped, one below max raised to max), select_upstream_proxy host and user name
// trimmed, dns_resolve ip trimmed (blank becomes absent, a non-blank ip makes the mode "custom").
// Other kinds come back unchanged.
RuleActionConfig normalize_rule_action_config(RuleActionConfig action);

// The mode a dns_resolve action with these values has after cleaning.
DnsResolveMode normalize_dns_resolve_mode(DnsResolveMode mode, const std::optional<std::string>& ip);

// The action's place in the fixed order: 10 map remote, 20 local answers, 30 reject, 39 forward of an
// unknown sub-type, 40 dns_resolve, 45 upstream proxy, 50 modify_request, 55 delay_request,
// 60 rate_limit, 70 request/both breakpoint, 80 modify_response, 84 delay_response, 88 response-only
// rate_limit, 90 response breakpoint.
std::uint16_t rule_action_order_weight(const RuleActionConfig& action);

}  // namespace kestrow::rules::forward_config
