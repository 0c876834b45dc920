#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kestrow/rules/forward_engine/rule_match.hpp"
#include "kestrow/utils/async_rw_lock.hpp"
#include "kestrow/utils/json_debug.hpp"
#include "kestrow/utils/log.hpp"
#include "log_text.hpp"
#include "rule_application.hpp"

namespace kestrow::rules::forward_engine {

namespace fc = forward_config;

namespace {

// The request conditions of every rule of a list, built once when the list is set rather than for
// every request a scan tests.
std::vector<RuleMatch> rule_matches_of(const std::vector<fc::ForwardRuleConfig>& rules) {
    std::vector<RuleMatch> matches;
    matches.reserve(rules.size());
    for (const auto& rule : rules) {
        matches.push_back(RuleMatch::from_config(rule.match));
    }
    return matches;
}

// The action order of every rule of a list, likewise built once: a scan then applies the rule in its
// list as it is, without copying it to put its actions in order.
std::vector<std::optional<std::vector<fc::RuleActionConfig>>> ordered_actions_of(
    const std::vector<fc::ForwardRuleConfig>& rules) {
    std::vector<std::optional<std::vector<fc::RuleActionConfig>>> ordered;
    ordered.reserve(rules.size());
    for (const auto& rule : rules) {
        ordered.push_back(ordered_rule_actions(rule));
    }
    return ordered;
}

template <class... Args>
void debug_line(utils::LocatedFormat<std::type_identity_t<Args>...> format, Args&&... args) {
    const auto& log = utils::logger();
    if (log->should_log(spdlog::level::debug)) {
        log->debug(format, std::forward<Args>(args)...);
    }
}

template <class... Args>
void info_line(utils::LocatedFormat<std::type_identity_t<Args>...> format, Args&&... args) {
    const auto& log = utils::logger();
    if (log->should_log(spdlog::level::info)) {
        log->info(format, std::forward<Args>(args)...);
    }
}

template <class T>
void append_all(std::vector<T>& to, std::vector<T>& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

void merge_into(RuleActionBundle& merged, RuleActionBundle&& result) {
    append_all(merged.modify_requests, result.modify_requests);
    append_all(merged.modify_responses, result.modify_responses);
    append_all(merged.breakpoints, result.breakpoints);
    append_all(merged.request_steps, result.request_steps);
    append_all(merged.response_steps, result.response_steps);
    append_all(merged.response_groups, result.response_groups);
    if (!merged.map_local_step && result.map_local_step) {
        merged.map_local_step = std::move(result.map_local_step);
    }
    if (result.dns_override) {
        merged.dns_override = std::move(result.dns_override);
    }
    if (result.forward_result) {
        merged.forward_result = std::move(result.forward_result);
    }
    if (result.throttle) {
        merged.throttle = ForwardRuleEngine::merge_throttle(merged.throttle, *result.throttle);
    }
    merged.terminal_action = std::move(result.terminal_action);
}

}  // namespace

struct ForwardRuleEngine::Shared {
    utils::AsyncRwLock lock;
    // Guarded by `lock`; `matches[i]` holds the conditions of `rules[i]`, `ordered_actions[i]` its
    // actions in the order they apply when the stored order is another.
    std::vector<fc::ForwardRuleConfig> rules;
    std::vector<RuleMatch> matches;
    std::vector<std::optional<std::vector<fc::RuleActionConfig>>> ordered_actions;

    std::span<const fc::RuleActionConfig> actions_in_order(std::size_t index) const {
        const auto& ordered = ordered_actions[index];
        return ordered ? std::span<const fc::RuleActionConfig>(*ordered)
                       : std::span<const fc::RuleActionConfig>(rules[index].actions);
    }
};

ForwardRuleEngine ForwardRuleEngine::with_rules(std::vector<fc::ForwardRuleConfig> rules) {
    auto shared = std::make_shared<Shared>();
    shared->matches = rule_matches_of(rules);
    shared->ordered_actions = ordered_actions_of(rules);
    shared->rules = std::move(rules);
    return ForwardRuleEngine(std::move(shared));
}

boost::asio::awaitable<void> ForwardRuleEngine::update_rules(std::vector<fc::ForwardRuleConfig> rules) const {
    auto matches = rule_matches_of(rules);
    auto ordered_actions = ordered_actions_of(rules);
    auto guard = co_await shared_->lock.lock();
    // The old list is destroyed here, under the lock, after every scan that used it has finished.
    shared_->rules = std::move(rules);
    shared_->matches = std::move(matches);
    shared_->ordered_actions = std::move(ordered_actions);
    utils::logger()->info("Forward rules updated successfully");
    guard.unlock();
}

boost::asio::awaitable<std::vector<fc::ForwardRuleConfig>> ForwardRuleEngine::rules() const {
    const auto guard = co_await shared_->lock.lock_shared();
    co_return shared_->rules;
}

bool ForwardRuleEngine::should_stop_after_rule(const fc::ForwardRuleConfig& rule,
                                               const RuleActionBundle& result) {
    if (rule.stop_after_matched || result.map_local_step) {
        return true;
    }
    for (const auto& step : result.response_steps) {
        if (std::holds_alternative<ResponsePipelineStep::MapLocal>(step.kind)) {
            return true;
        }
    }
    if (!result.terminal_action) {
        return false;
    }
    const auto& kind = result.terminal_action->kind;
    if (std::holds_alternative<TerminalAction::Reject>(kind) ||
        std::holds_alternative<TerminalAction::Offline>(kind)) {
        return true;
    }
    if (const auto* forward = std::get_if<TerminalAction::Forward>(&kind)) {
        return std::holds_alternative<ForwardActionResult::ReturnContent>(forward->result.kind);
    }
    return false;
}

std::optional<ThrottleConfig> ForwardRuleEngine::merge_throttle(const std::optional<ThrottleConfig>& merged,
                                                                const ThrottleConfig& rule) {
    if (!merged) {
        if (rule.limits_any()) {
            return rule;
        }
        return std::nullopt;
    }
    return ThrottleConfig::merge_over(rule, *merged);
}

boost::asio::awaitable<utils::Result<std::pair<std::optional<RuleActionBundle>, std::vector<MatchedRule>>>>
ForwardRuleEngine::match_and_apply_with_info(const ForwardRequestInfo& request) const {
    using Outcome = std::pair<std::optional<RuleActionBundle>, std::vector<MatchedRule>>;
    debug_line("[规则引擎] match_and_apply_with_info: {}://{}{}", request.scheme, request.host, request.path);
    // Held until this call returns: every rule of the scan comes from the same list.
    const auto guard = co_await shared_->lock.lock_shared();
    const auto& rules = shared_->rules;
    debug_line("[规则引擎] 当前加载规则数: {}", rules.size());

    RuleActionBundle merged;
    std::vector<MatchedRule> matched;
    bool any_matched = false;
    for (std::size_t position = 1; position <= rules.size(); ++position) {
        const auto& rule = rules[position - 1];
        debug_line("[规则引擎] 尝试匹配第{}条规则: id={}", position, rule.id);
        const auto captures = rule_matches(rule, shared_->matches[position - 1], request);
        if (!captures) {
            continue;
        }
        any_matched = true;
        matched.push_back(rule_to_matched_info(rule, request));
        auto result = apply_rule_in_order(rule, shared_->actions_in_order(position - 1), request, *captures);
        if (!result) {
            co_return std::unexpected(std::move(result.error()));
        }
        const bool stop = should_stop_after_rule(rule, *result);
        const std::string label(terminal_action_label(*result->terminal_action));
        merge_into(merged, std::move(*result));
        if (stop) {
            log_rule_trace(RuleExecutionTrace{rule.id, true, rule.stop_after_matched, true, label, {}});
            info_line("[规则引擎] 停止后续匹配: rule_id={}", rule.id);
            break;
        }
    }

    if (!any_matched) {
        debug_line("[规则引擎] 无匹配规则");
        co_return Outcome{std::nullopt, {}};
    }
    if (!merged.terminal_action) {
        merged.terminal_action = TerminalAction{TerminalAction::Continue{}};
    }
    info_line("[规则引擎] ✓ 链式规则已应用，命中{}条规则, 断点{}个", matched.size(),
              merged.breakpoints.size());
    co_return Outcome{std::move(merged), std::move(matched)};
}

boost::asio::awaitable<bool> ForwardRuleEngine::may_match_host(std::string_view host) const {
    const auto guard = co_await shared_->lock.lock_shared();
    for (std::size_t i = 0; i < shared_->rules.size(); ++i) {
        if (shared_->rules[i].enabled && host_may_match(shared_->matches[i], host))
            co_return true;
    }
    co_return false;
}

boost::asio::awaitable<std::optional<RuleMatchResult>> ForwardRuleEngine::match_request(
    const ForwardRequestInfo& request) const {
    debug_line("[规则引擎] 开始匹配请求: scheme={}, host={}, port={}, path={}, method={}", request.scheme,
               request.host, utils::to_debug_text(request.port), request.path, request.method);
    const auto guard = co_await shared_->lock.lock_shared();
    const auto& rules = shared_->rules;
    debug_line("[规则引擎] 当前加载规则数: {}", rules.size());
    for (std::size_t position = 1; position <= rules.size(); ++position) {
        const auto& rule = rules[position - 1];
        debug_line("[规则引擎] 尝试匹配第{}条规则: id={}", position, rule.id);
        if (auto captures = rule_matches(rule, shared_->matches[position - 1], request)) {
            info_line("[规则引擎] ✓ 找到匹配规则: id={}, description={}", rule.id,
                      description_for_log(rule.description));
            co_return RuleMatchResult{rule, std::move(*captures)};
        }
    }
    debug_line("[规则引擎] ✗ 没有找到匹配的规则");
    co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> ForwardRuleEngine::match_rule_id(
    const ForwardRequestInfo& request) const {
    auto found = co_await match_request(request);
    if (!found) {
        co_return std::nullopt;
    }
    co_return std::move(found->rule.id);
}

}  // namespace kestrow::rules::forward_engine
