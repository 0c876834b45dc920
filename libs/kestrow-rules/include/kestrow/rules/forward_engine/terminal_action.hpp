#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kestrow/rules/forward_engine/forward_action_result.hpp"

namespace kestrow::rules::forward_engine {

// How a request ends: answered with rule content, rejected, answered as offline, or let through.
struct TerminalAction {
    // Inline content (a ReturnContent result).
    struct Forward {
        ForwardActionResult result;
        bool operator==(const Forward&) const = default;
    };
    // A reject action (a Reject result).
    struct Reject {
        ForwardActionResult result;
        bool operator==(const Reject&) const = default;
    };
    struct Offline {
        bool operator==(const Offline&) const = default;
    };
    // No rule action produces this; breakpoints travel as steps and plans.
    struct Breakpoint {
        bool operator==(const Breakpoint&) const = default;
    };
    struct Continue {
        bool operator==(const Continue&) const = default;
    };
    std::variant<Forward, Reject, Offline, Breakpoint, Continue> kind;

    bool operator==(const TerminalAction&) const = default;
};

// The label for logs and traces: "return_content", "reject_response", "reject_network_error",
// "offline", "continue", ...
std::string_view terminal_action_label(const TerminalAction& action);

// Forward(ReturnContent { ... }), Reject(Reject { ... }), Offline, Breakpoint or Continue.
std::string debug_text(const TerminalAction& action);

// Some(...) or None.
std::string debug_text(const std::optional<TerminalAction>& action);

}  // namespace kestrow::rules::forward_engine
