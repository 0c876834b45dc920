#include "kestrow/protocols/engines/pipeline/response_breakpoints.hpp"

#include "kestrow/core/breakpoint/body_preview.hpp"
#include "kestrow/core/breakpoint/breakpoint_condition.hpp"
#include "kestrow/core/breakpoint/breakpoint_manager.hpp"
#include "kestrow/core/breakpoint_abort.hpp"
#include "kestrow/protocols/engines/http1/ascii.hpp"
#include "kestrow/protocols/engines/http1/header_utils.hpp"
#include "kestrow/protocols/engines/pipeline/rule_helpers.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::protocols::pipeline {

namespace bp = core::breakpoint;
using rules::forward_config::BreakpointMode;

namespace {

bp::BreakpointPlanRuntime response_plan_runtime(const rules::forward_engine::BreakpointPlan& plan,
                                                const ForwardRuleContext& context) {
    bp::BreakpointPlanRuntime runtime;
    runtime.rule_id = plan.rule_id;
    runtime.session_id = context.session_id;
    runtime.rule_name = plan.rule_name;
    runtime.action_id = plan.action_id;
    runtime.condition = plan.condition;
    runtime.redirect_context = context.redirect_context;
    runtime.priority = plan.priority;
    runtime.timeout_sec = plan.timeout_sec;
    runtime.stage = bp::BreakpointStage::Response;
    runtime.mode = plan.mode;
    return runtime;
}

// A patch whose status has other than three digits fails: no client could take the answer.
utils::Result<void> apply_response_patch(http1::Http1Response& response, const bp::BreakpointPatch& patch) {
    if (patch.status_code && (*patch.status_code < 100 || *patch.status_code > 999))
        return std::unexpected(utils::HttpError::InvalidHttpResponse(
            fmt::format("Invalid status code: {}", *patch.status_code)));
    if (patch.status_code)
        response.status = *patch.status_code;
    if (patch.status_message)
        response.reason = *patch.status_message;
    if (patch.headers) {
        auto [headers, cookies] = http1::split_response_headers(from_breakpoint_entries(*patch.headers));
        response.headers = std::move(headers);
        response.set_cookies = std::move(cookies);
        // The snapshot left out the coding that only frames the body here: it frames it again
        // unless the user gave the body a framing of their own.
        if (response.chunked_added_for_framing &&
            !response.headers.contains_ignoring_case("transfer-encoding") &&
            !response.headers.contains_ignoring_case("content-length"))
            response.headers.insert("transfer-encoding", "chunked");
    }
    if (patch.body)
        response.body = http1::Bytes(patch.body->begin(), patch.body->end());
    return {};
}

}  // namespace

bp::BreakpointResponseSnapshot build_response_snapshot_for_breakpoint(const http1::Http1Response& response) {
    auto entries = http1::response_headers_to_entries(response);
    // The user sees the head the origin sent, not a coding added only to frame its body here.
    if (response.chunked_added_for_framing)
        std::erase_if(
            entries, [](const auto& entry) { return http1::iequals_ascii(entry.name, "transfer-encoding"); });
    auto headers = to_breakpoint_entries(entries);
    std::optional<std::span<const std::uint8_t>> body;
    if (response.body)
        body = std::span<const std::uint8_t>(*response.body);
    auto preview = bp::build_breakpoint_body_preview(headers, body);
    bp::BreakpointResponseSnapshot snapshot;
    snapshot.status_code = response.status;
    snapshot.status_message = response.reason;
    snapshot.headers = std::move(headers);
    snapshot.body_kind = preview.body_kind;
    snapshot.body_size = preview.body_size;
    snapshot.content_type = std::move(preview.content_type);
    snapshot.body = preview.body_text;
    snapshot.body_text = std::move(preview.body_text);
    snapshot.body_base64 = std::move(preview.body_base64);
    return snapshot;
}

void make_breakpoint_abort_response(http1::Http1Response& response) {
    response.status = 499;
    response.reason = "Breakpoint Aborted";
    response.headers = http1::HeaderMap{};
    response.headers.insert(std::string(core::kBreakpointAbortHeaderName),
                            std::string(core::kBreakpointAbortHeaderValue));
    response.body = http1::Bytes(breakpoint_abort_body.begin(), breakpoint_abort_body.end());
}

boost::asio::awaitable<utils::Result<void>> apply_response_breakpoints(http1::Http1Response& response,
                                                                       const ForwardRuleContext& context) {
    // An exchange without breakpoint plans (a bypassed one among them) has nothing to stop for,
    // whether or not a manager came with it.
    if (context.breakpoint_plans.empty())
        co_return utils::Result<void>{};
    const auto& manager = context.breakpoints;
    if (!manager) {
        utils::logger()->warn("[Breakpoint][{}][Response] global manager not initialized", context.road_tag);
        co_return utils::Result<void>{};
    }
    if (utils::log_enabled(spdlog::level::info))
        utils::logger()->info("[Breakpoint][{}][Response] evaluating {} breakpoint(s) for session {}",
                              context.road_tag, context.breakpoint_plans.size(),
                              debug_optional_text(context.session_id));

    for (const auto& plan : context.breakpoint_plans) {
        auto runtime = response_plan_runtime(plan, context);
        auto snapshot = build_response_snapshot_for_breakpoint(response);
        const bool stage_applies = plan.mode == BreakpointMode::Response || plan.mode == BreakpointMode::Both;
        const bool should_pause =
            stage_applies &&
            (!plan.condition || bp::evaluate_condition_group(*plan.condition, bp::BreakpointStage::Response,
                                                             context.request_snapshot, snapshot));
        if (!should_pause) {
            if (utils::log_enabled(spdlog::level::debug))
                utils::logger()->debug(
                    "[Breakpoint][{}][Response] skip should_pause=false | session={} rule={} action={} "
                    "mode={}",
                    context.road_tag, debug_optional_text(context.session_id), plan.rule_id,
                    debug_optional_text(plan.action_id), debug_name(plan.mode));
            continue;
        }
        std::optional<bp::BreakpointRequestSnapshot> request_snapshot = context.request_snapshot;
        std::optional<bp::BreakpointResponseSnapshot> response_snapshot = std::move(snapshot);
        const auto outcome = co_await manager->wait(std::move(runtime), std::move(request_snapshot),
                                                    std::move(response_snapshot));
        switch (outcome.kind) {
            case bp::BreakpointOutcome::Kind::Continue:
                break;
            case bp::BreakpointOutcome::Kind::ContinueWithPatch:
                if (outcome.patch) {
                    if (auto patched = apply_response_patch(response, *outcome.patch); !patched)
                        co_return patched;
                }
                break;
            case bp::BreakpointOutcome::Kind::Abort:
                make_breakpoint_abort_response(response);
                break;
        }
    }
    co_return utils::Result<void>{};
}

boost::asio::awaitable<utils::Result<void>> apply_single_response_breakpoint(
    rules::forward_engine::BreakpointPlan plan, http1::Http1Response& response,
    const ForwardRuleContext& context) {
    ForwardRuleContext single = context;
    single.breakpoint_plans.clear();
    single.breakpoint_plans.push_back(std::move(plan));
    co_return co_await apply_response_breakpoints(response, single);
}

}  // namespace kestrow::protocols::pipeline
