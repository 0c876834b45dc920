#pragma once

#include "kestrow/core/breakpoint/breakpoint_snapshot.hpp"
#include "kestrow/core/breakpoint/header_entry.hpp"
#include "kestrow/protocols/engines/http1/header_map.hpp"
#include "kestrow/protocols/engines/http1/http1_request.hpp"
#include "kestrow/protocols/engines/pipeline/rule_context.hpp"
#include "kestrow/rules/forward_config/delay_ms_config.hpp"
#include "kestrow/rules/forward_engine/response_filter.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The small questions the HTTP/1 pipelines ask of a rule context and its steps.
namespace kestrow::protocols::pipeline {

// The delay of a step in milliseconds: the fixed value, or a uniform draw from the range (both ends
// included; bounds given the wrong way round are ordered first).
std::uint32_t resolve_delay_ms(const rules::forward_config::DelayMsConfig& delay);

// Some plan stops at `stage`: mode "both", or the mode of that stage.
bool has_breakpoint_for_stage(std::span<const rules::forward_engine::BreakpointPlan> plans,
                              core::breakpoint::BreakpointStage stage);

// Some response step, or some step of some response group, is a response modification.
bool has_modify_response_step(const ForwardRuleContext& context);

// The bandwidth limits in force: the rule's laid over the connection's global ones. None when
// neither direction is limited.
std::optional<rules::ThrottleConfig> effective_throttle_config(
    const std::optional<rules::ThrottleConfig>& rule_throttle,
    const rules::forward_config::RateLimitStoreConfig& global_rate_limits);

// The rule-trace line of a response filter's outcome, naming the road; written only when rule
// logging is on.
void log_response_filter_result(std::string_view road_tag, std::string_view rule_id,
                                const rules::forward_engine::ResponseFilterEvalResult& result,
                                rules::forward_engine::RuleResponseSource source);

// The snapshot a request breakpoint shows, with the given URL text.
core::breakpoint::BreakpointRequestSnapshot build_request_snapshot_for_breakpoint(
    const http1::Http1Request& request, std::string url);

// Conversions between the records' header fields and the breakpoint manager's header entries.
std::vector<core::breakpoint::HeaderEntry> to_breakpoint_entries(std::span<const http1::HeaderField> fields);
std::vector<http1::HeaderField> from_breakpoint_entries(
    std::span<const core::breakpoint::HeaderEntry> entries);

// The reason phrase given to a status set from a local answer; "Unknown" outside the table.
std::string_view status_reason_phrase(std::uint16_t status) noexcept;

// "None", or "Some(\"text\")" with the text escaped, for log lines.
std::string debug_optional_text(const std::optional<std::string>& text);
// "Request", "Response" or "Both".
std::string_view debug_name(rules::forward_config::BreakpointMode mode) noexcept;

}  // namespace kestrow::protocols::pipeline
