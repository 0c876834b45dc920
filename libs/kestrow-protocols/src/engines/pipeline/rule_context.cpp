#include "kestrow/protocols/engines/pipeline/rule_context.hpp"

#include "kestrow/protocols/engines/pipeline/runtime_modifications.hpp"

#include <algorithm>
#include <variant>

namespace kestrow::protocols::pipeline {

ForwardRuleContext ForwardRuleContext::with_rate_limits_and_body_policy(
    rules::forward_config::RateLimitStoreConfig global_rate_limits, BodyPolicy body_policy) {
    ForwardRuleContext context;
    context.global_rate_limits = std::move(global_rate_limits);
    context.body_policy = body_policy;
    return context;
}

namespace {

bool response_step_needs_body(const rules::forward_engine::ResponsePipelineStep& step) noexcept {
    using Step = rules::forward_engine::ResponsePipelineStep;
    if (const auto* modify = std::get_if<Step::ModifyResponse>(&step.kind))
        return has_body_operation(modify->config);
    return true;
}

bool response_filter_reads_body(const std::optional<rules::forward_config::ResponseFilterConfig>& filter) {
    if (!filter)
        return false;
    return std::ranges::any_of(filter->conditions, [](const auto& condition) {
        return std::holds_alternative<rules::forward_config::ResponseConditionConfig::Body>(condition.kind);
    });
}

}  // namespace

bool ForwardRuleContext::response_rules_need_body() const noexcept {
    if (map_local_step)
        return true;
    if (std::ranges::any_of(response_steps, response_step_needs_body))
        return true;
    return std::ranges::any_of(response_groups, [](const auto& group) {
        return response_filter_reads_body(group.filter) ||
               std::ranges::any_of(group.steps, response_step_needs_body);
    });
}

namespace {

bool response_step_edits_body(const rules::forward_engine::ResponsePipelineStep& step) {
    const auto* modify = std::get_if<rules::forward_engine::ResponsePipelineStep::ModifyResponse>(&step.kind);
    return modify && has_body_operation(modify->config);
}

void drop_response_body_edits(std::vector<rules::forward_engine::ResponsePipelineStep>& steps) {
    for (auto& step : steps) {
        if (auto* modify =
                std::get_if<rules::forward_engine::ResponsePipelineStep::ModifyResponse>(&step.kind))
            modify->config = without_body_operations(modify->config);
    }
}

}  // namespace

bool ForwardRuleContext::edits_response_body() const noexcept {
    if (std::ranges::any_of(response_steps, response_step_edits_body))
        return true;
    if (response_modifications && has_body_operation(*response_modifications))
        return true;
    return std::ranges::any_of(response_groups, [](const auto& group) {
        return std::ranges::any_of(group.steps, response_step_edits_body);
    });
}

ForwardRuleContext ForwardRuleContext::without_response_body_edits() const {
    ForwardRuleContext copy = *this;
    drop_response_body_edits(copy.response_steps);
    for (auto& group : copy.response_groups)
        drop_response_body_edits(group.steps);
    if (copy.response_modifications)
        copy.response_modifications = without_body_operations(*copy.response_modifications);
    return copy;
}

rules::forward_engine::RuleResponseSource ForwardRuleContext::response_source() const noexcept {
    using rules::forward_engine::RuleResponseSource;
    const bool remote = response_from_remote.value_or(!map_local_step.has_value());
    return remote ? RuleResponseSource::Remote : RuleResponseSource::Local;
}

}  // namespace kestrow::protocols::pipeline
