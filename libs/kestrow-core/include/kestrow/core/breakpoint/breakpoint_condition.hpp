#pragma once

#include <optional>

#include "kestrow/core/breakpoint/breakpoint_snapshot.hpp"
#include "kestrow/rules/forward_config/breakpoint_config.hpp"

namespace kestrow::core::breakpoint {

// Whether a breakpoint's condition group holds for the paused message, so that it stops. Conditions
// with a blank field are left out; "or" (any case, nothing around it) needs one condition to hold,
// any other logic needs all; conditions that belong to the other stage do not take part, and a group
// with nothing left to decide holds. Every applicable condition is evaluated.
bool evaluate_condition_group(const rules::forward_config::BreakpointConditionGroup& group,
                              BreakpointStage stage, const std::optional<BreakpointRequestSnapshot>& request,
                              const std::optional<BreakpointResponseSnapshot>& response);

// One condition: none when it does not apply at this stage ("url"/"method" at the response stage,
// "status" at the request stage), else whether it holds. An absent value makes every operator false.
std::optional<bool> evaluate_condition(const rules::forward_config::BreakpointCondition& condition,
                                       BreakpointStage stage,
                                       const std::optional<BreakpointRequestSnapshot>& request,
                                       const std::optional<BreakpointResponseSnapshot>& response);

}  // namespace kestrow::core::breakpoint
