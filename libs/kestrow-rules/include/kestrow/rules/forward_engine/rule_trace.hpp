#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrow::rules::forward_engine {

// One summary line per applied rule: whether it matched, whether the scan stopped after it, how it
// ended and which of its actions were skipped. Carries only ids, flags and fixed labels, never a
// header value, a body or a credential.
struct RuleExecutionTrace {
    std::string rule_id;
    bool matched{false};
    bool stop_after_matched{false};
    bool scan_stopped{false};
    // A label of terminal_action_label, e.g. "reject_response".
    std::optional<std::string> terminal_action;
    // Records such as "index=2 reason=disabled", in the order they arose.
    std::vector<std::string> skipped_actions;

    bool operator==(const RuleExecutionTrace&) const = default;
};

// The text of the trace line:
// [规则追踪] rule_id=r1 matched=true stop_after_matched=false scan_stopped=false
// terminal_action=Some("continue") skipped_actions=["index=1 reason=disabled"]
std::string format_rule_trace(const RuleExecutionTrace& trace);

// Writes the line at info level, only while the rule logging switch is on and the logger passes
// info. Never fails.
void log_rule_trace(const RuleExecutionTrace& trace);

}  // namespace kestrow::rules::forward_engine
