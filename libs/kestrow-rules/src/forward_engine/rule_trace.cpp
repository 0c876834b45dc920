#include "kestrow/rules/forward_engine/rule_trace.hpp"

#include <fmt/format.h>

#include "kestrow/rules/runtime/rule_logging.hpp"
#include "kestrow/utils/json_debug.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::rules::forward_engine {

std::string format_rule_trace(const RuleExecutionTrace& trace) {
    return fmt::format(
        "[规则追踪] rule_id={} matched={} stop_after_matched={} scan_stopped={} terminal_action={} "
        "skipped_actions={}",
        trace.rule_id, trace.matched, trace.stop_after_matched, trace.scan_stopped,
        utils::to_debug_text(trace.terminal_action), utils::to_debug_text(trace.skipped_actions));
}

void log_rule_trace(const RuleExecutionTrace& trace) {
    if (!runtime::rule_logging_enabled()) {
        return;
    }
    const auto log = utils::logger();
    if (!log->should_log(spdlog::level::info)) {
        return;
    }
    log->info("{}", format_rule_trace(trace));
}

}  // namespace kestrow::rules::forward_engine
