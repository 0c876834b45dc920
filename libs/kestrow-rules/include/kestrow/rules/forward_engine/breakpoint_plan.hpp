#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kestrow/rules/forward_config/breakpoint_config.hpp"

namespace kestrow::rules::forward_engine {

// A breakpoint action prepared for an engine: who set it and how it stops.
struct BreakpointPlan {
    std::string rule_id;
    std::optional<std::string> action_id;
    // The rule's description; always present when rule application builds the plan.
    std::optional<std::string> rule_name;
    std::optional<forward_config::BreakpointConditionGroup> condition;
    std::int32_t priority{0};
    // Seconds, held between 30 and 120 (60 when the action gives none).
    std::uint16_t timeout_sec{60};
    forward_config::BreakpointMode mode{forward_config::BreakpointMode::Request};

    bool operator==(const BreakpointPlan&) const = default;
};

}  // namespace kestrow::rules::forward_engine
