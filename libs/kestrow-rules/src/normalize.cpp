#include "kestrow/rules/forward_config/normalize.hpp"

#include <algorithm>
#include <utility>

#include "kestrow/rules/unicode_trim.hpp"

namespace kestrow::rules::forward_config {

namespace {

std::optional<SpeedLimitConfig> clean_speed(std::optional<SpeedLimitConfig> speed) {
    if (!speed) {
        return speed;
    }
    if (speed->max == 0) {
        return std::nullopt;
    }
    if (!speed->burst || *speed->burst == 0) {
        speed->burst.reset();
    } else if (*speed->burst < speed->max) {
        speed->burst = speed->max;
    }
    return speed;
}

void clean(RuleActionConfig::RateLimit& action) {
    if (action.mode == RateLimitModeConfig::Offline) {
        action.request_speed.reset();
        action.response_speed.reset();
        return;
    }
    action.request_speed = clean_speed(std::move(action.request_speed));
    action.response_speed = clean_speed(std::move(action.response_speed));
}

void clean(RuleActionConfig::SelectUpstreamProxy& action) {
    action.host = std::string(trim_unicode_whitespace(action.host));
    if (action.auth) {
        // The password is a secret typed by the user: kept byte for byte.
        action.auth->username = std::string(trim_unicode_whitespace(action.auth->username));
    }
}

void clean(RuleActionConfig::DnsResolve& action) {
    if (!action.ip) {
        return;
    }
    const std::string_view trimmed = trim_unicode_whitespace(*action.ip);
    if (trimmed.empty()) {
        action.ip.reset();
        return;
    }
    action.ip = std::string(trimmed);
    action.mode = DnsResolveMode::Custom;
}

template <class Kind>
void clean(Kind&) {}

}  // namespace

DnsResolveMode normalize_dns_resolve_mode(DnsResolveMode mode, const std::optional<std::string>& ip) {
    if (!ip || mode == DnsResolveMode::Custom) {
        return mode;
    }
    return trim_unicode_whitespace(*ip).empty() ? DnsResolveMode::Default : DnsResolveMode::Custom;
}

RuleActionConfig normalize_rule_action_config(RuleActionConfig action) {
    std::visit([](auto& kind) { clean(kind); }, action.kind);
    return action;
}

std::uint16_t rule_action_order_weight(const RuleActionConfig& action) {
    using A = RuleActionConfig;
    return std::visit(
        [](const auto& kind) -> std::uint16_t {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, A::Forward>) {
                if (kind.sub_type == "service") {
                    return 10;
                }
                if (kind.sub_type == "content" || kind.sub_type == "local_file" ||
                    kind.sub_type == "local_dir") {
                    return 20;
                }
                return 39;
            } else if constexpr (std::is_same_v<Kind, A::Reject>) {
                return 30;
            } else if constexpr (std::is_same_v<Kind, A::DnsResolve>) {
                return 40;
            } else if constexpr (std::is_same_v<Kind, A::SelectUpstreamProxy>) {
                return 45;
            } else if constexpr (std::is_same_v<Kind, A::ModifyRequest>) {
                return 50;
            } else if constexpr (std::is_same_v<Kind, A::DelayRequest>) {
                return 55;
            } else if constexpr (std::is_same_v<Kind, A::RateLimit>) {
                return !kind.request_speed && kind.response_speed ? 88 : 60;
            } else if constexpr (std::is_same_v<Kind, A::Breakpoint>) {
                return kind.mode == BreakpointMode::Response ? 90 : 70;
            } else if constexpr (std::is_same_v<Kind, A::ModifyResponse>) {
                return 80;
            } else {
                static_assert(std::is_same_v<Kind, A::DelayResponse>);
                return 84;
            }
        },
        action.kind);
}

std::vector<RuleActionConfig> normalize_rule_action_configs(std::vector<RuleActionConfig> actions) {
    for (auto& action : actions) {
        action = normalize_rule_action_config(std::move(action));
    }
    // Weights are taken after cleaning: cleaning can move an action (a throttle whose request speed
    // had max 0 becomes response-only).
    std::stable_sort(actions.begin(), actions.end(),
                     [](const RuleActionConfig& a, const RuleActionConfig& b) {
                         return rule_action_order_weight(a) < rule_action_order_weight(b);
                     });
    return actions;
}

ForwardRuleConfig normalize_forward_rule_config(ForwardRuleConfig rule) {
    rule.actions = normalize_rule_action_configs(std::move(rule.actions));
    return rule;
}

std::vector<ForwardRuleConfig> normalize_forward_rules_config(std::vector<ForwardRuleConfig> rules) {
    for (auto& rule : rules) {
        rule = normalize_forward_rule_config(std::move(rule));
    }
    return rules;
}

}  // namespace kestrow::rules::forward_config
