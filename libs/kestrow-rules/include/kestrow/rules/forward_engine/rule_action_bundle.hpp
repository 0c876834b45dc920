#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kestrow/rules/forward_engine/breakpoint_plan.hpp"
#include "kestrow/rules/forward_engine/forward_action_result.hpp"
#include "kestrow/rules/forward_engine/modify_operations.hpp"
#include "kestrow/rules/forward_engine/pipeline_steps.hpp"
#include "kestrow/rules/forward_engine/terminal_action.hpp"
#include "kestrow/rules/throttle_config.hpp"

namespace kestrow::rules::forward_engine {

// The verdict of one rule, or of all matching rules merged, for the HTTP engines to execute: terminal
// actions before any upstream connection, request steps in order before forwarding, response steps
// and groups when the response arrives.
//
// Invariants of every bundle handed out: each ModifyRequest step's configuration is also in
// `modify_requests` and each ModifyResponse step's in `modify_responses`, in order; every plan of a
// Breakpoint step is in `breakpoints`; `forward_result` equals the last ForwardToUrl request step;
// `map_local_step` is also in `response_steps`; group steps are copies of `response_steps` entries.
struct RuleActionBundle {
    // Present in every bundle handed out (Continue when nothing ends the request).
    std::optional<TerminalAction> terminal_action;
    // Always of kind ForwardToUrl.
    std::optional<ForwardActionResult> forward_result;
    // Always of kind MapLocal.
    std::optional<ResponsePipelineStep> map_local_step;
    // Trimmed, never empty.
    std::optional<std::string> dns_override;
    std::optional<ThrottleConfig> throttle;
    std::vector<ModifyRequestConfig> modify_requests;
    std::vector<ModifyResponseConfig> modify_responses;
    // Every breakpoint action of every applied rule, whatever its mode.
    std::vector<BreakpointPlan> breakpoints;
    std::vector<RequestPipelineStep> request_steps;
    // All rules' response-stage work in order, map-local steps included.
    std::vector<ResponsePipelineStep> response_steps;
    std::vector<ResponsePipelineGroup> response_groups;

    bool operator==(const RuleActionBundle&) const = default;
};

}  // namespace kestrow::rules::forward_engine
