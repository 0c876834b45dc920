#include <fmt/format.h>

#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"

namespace kestrow::rules::forward_engine {

namespace {

std::string join_values(const std::vector<forward_config::StringMatcherConfig>& matchers) {
    std::string out;
    for (std::size_t i = 0; i < matchers.size(); ++i) {
        out += i > 0 ? ", " : "";
        out += matchers[i].value;
    }
    return out;
}

std::string method_text(const forward_config::MethodMatcherConfig& method) {
    using Value = forward_config::MethodMatcherValueConfig;
    if (const auto* single = std::get_if<Value::Single>(&method.value.kind)) {
        return single->method;
    }
    const auto& methods = std::get<Value::List>(method.value.kind).methods;
    std::string out;
    for (std::size_t i = 0; i < methods.size(); ++i) {
        out += i > 0 ? ", " : "";
        out += methods[i];
    }
    return out;
}

}  // namespace

MatchedRule ForwardRuleEngine::rule_to_matched_info(const forward_config::ForwardRuleConfig& rule,
                                                    const ForwardRequestInfo& request) {
    const auto& match = rule.match;
    std::vector<std::string> conditions;
    if (match.domains) {
        conditions.push_back(fmt::format("domain: {}", join_values(*match.domains)));
    } else if (match.domain) {
        conditions.push_back(fmt::format("domain: {}", match.domain->value));
    }
    if (match.origin_protocol) {
        conditions.push_back(fmt::format("protocol: {}", utils::json_enum_name(*match.origin_protocol)));
    }
    if (match.port) {
        conditions.push_back(fmt::format("port: {}", forward_config::debug_text(*match.port)));
    }
    if (match.path) {
        conditions.push_back(fmt::format("path: {}", match.path->value));
    }
    if (match.method) {
        conditions.push_back(fmt::format("method: {}", method_text(*match.method)));
    }
    if (conditions.empty()) {
        // Query and header conditions have no text of their own: show what was requested.
        conditions.push_back(fmt::format("url: {}://{}{}", request.scheme, request.host, request.path));
    }

    std::string action_type = "unknown";
    if (rule.id.starts_with("tmp_retry_bp_")) {
        action_type = "quick_retry_breakpoint";
    } else if (!rule.actions.empty()) {
        const auto& first = rule.actions.front();
        action_type = std::holds_alternative<forward_config::RuleActionConfig::DelayResponse>(first.kind)
                          ? "delay"
                          : std::string(forward_config::rule_action_type(first));
    }
    return MatchedRule{rule.id, rule.description, std::move(conditions), std::move(action_type)};
}

}  // namespace kestrow::rules::forward_engine
