#include "kestrow/protocols/engines/pipeline/request_breakpoints.hpp"

#include "kestrow/core/breakpoint/breakpoint_condition.hpp"
#include "kestrow/core/breakpoint/breakpoint_manager.hpp"
#include "kestrow/core/breakpoint_abort.hpp"
#include "kestrow/protocols/engines/http1/header_utils.hpp"
#include "kestrow/protocols/engines/pipeline/rule_helpers.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::protocols::pipeline {

namespace bp = core::breakpoint;
using rules::forward_config::BreakpointMode;

namespace {

bp::BreakpointPlanRuntime request_plan_runtime(const rules::forward_engine::BreakpointPlan& plan,
                                               const ForwardRuleContext& context, bp::BreakpointStage stage) {
    bp::BreakpointPlanRuntime runtime;
    runtime.rule_id = plan.rule_id;
    runtime.session_id = context.session_id;
    runtime.rule_name = plan.rule_name;
    runtime.action_id = plan.action_id;
    runtime.condition = plan.condition;
    runtime.redirect_context = context.redirect_context;
    runtime.priority = plan.priority;
    runtime.timeout_sec = plan.timeout_sec;
    runtime.stage = stage;
    runtime.mode = plan.mode;
    return runtime;
}

void apply_request_patch(http1::Http1Request& request, const bp::BreakpointPatch& patch) {
    if (patch.method)
        request.method = *patch.method;
    if (patch.url)
        request.uri = *patch.url;
    if (patch.headers)
        request.headers = http1::header_entries_to_hashmap_last_wins(from_breakpoint_entries(*patch.headers));
    if (patch.body)
        request.body = http1::Bytes(patch.body->begin(), patch.body->end());
}

}  // namespace

boost::asio::awaitable<utils::Result<void>> apply_request_breakpoints(http1::Http1Request& request,
                                                                      const ForwardRuleContext& context) {
    // An exchange without breakpoint plans (a bypassed one among them) has nothing to stop for,
    // whether or not a manager came with it.
    if (context.breakpoint_plans.empty())
        co_return utils::Result<void>{};
    const auto& manager = context.breakpoints;
    if (!manager) {
        utils::logger()->warn("[Breakpoint][{}][Request] global manager not initialized", context.road_tag);
        co_return utils::Result<void>{};
    }
    if (utils::log_enabled(spdlog::level::info))
        utils::logger()->info("[Breakpoint][{}][Request] evaluating {} breakpoint(s) for session {}",
                              context.road_tag, context.breakpoint_plans.size(),
                              debug_optional_text(context.session_id));

    for (const auto& plan : context.breakpoint_plans) {
        auto runtime = request_plan_runtime(plan, context, bp::BreakpointStage::Request);
        auto snapshot = build_request_snapshot_for_breakpoint(request, request.uri);
        const bool stage_applies = plan.mode == BreakpointMode::Request || plan.mode == BreakpointMode::Both;
        const bool should_pause =
            stage_applies &&
            (!plan.condition || bp::evaluate_condition_group(*plan.condition, bp::BreakpointStage::Request,
                                                             snapshot, std::nullopt));
        if (!should_pause) {
            if (utils::log_enabled(spdlog::level::debug))
                utils::logger()->debug(
                    "[Breakpoint][{}][Request] skip should_pause=false | session={} rule={} action={} "
                    "mode={}",
                    context.road_tag, debug_optional_text(context.session_id), plan.rule_id,
                    debug_optional_text(plan.action_id), debug_name(plan.mode));
            continue;
        }
        std::optional<bp::BreakpointRequestSnapshot> request_snapshot = std::move(snapshot);
        std::optional<bp::BreakpointResponseSnapshot> no_response;
        const auto outcome =
            co_await manager->wait(std::move(runtime), std::move(request_snapshot), std::move(no_response));
        switch (outcome.kind) {
            case bp::BreakpointOutcome::Kind::Continue:
                break;
            case bp::BreakpointOutcome::Kind::ContinueWithPatch:
                if (outcome.patch)
                    apply_request_patch(request, *outcome.patch);
                break;
            case bp::BreakpointOutcome::Kind::Abort:
                co_return std::unexpected(
                    utils::HttpError::RuleActionFailed(core::breakpoint_abort_request_error()));
        }
    }
    co_return utils::Result<void>{};
}

boost::asio::awaitable<utils::Result<void>> apply_single_request_breakpoint(
    rules::forward_engine::BreakpointPlan plan, http1::Http1Request& request,
    const ForwardRuleContext& context) {
    ForwardRuleContext single = context;
    single.breakpoint_plans.clear();
    single.breakpoint_plans.push_back(std::move(plan));
    co_return co_await apply_request_breakpoints(request, single);
}

}  // namespace kestrow::protocols::pipeline
