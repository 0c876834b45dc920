#pragma once

#include "kestrow/core/breakpoint/breakpoint_snapshot.hpp"
#include "kestrow/protocols/engines/http1/header_map.hpp"
#include "kestrow/rules/forward_config/rule_settings.hpp"
#include "kestrow/rules/forward_engine/breakpoint_plan.hpp"
#include "kestrow/rules/forward_engine/forward_action_result.hpp"
#include "kestrow/rules/forward_engine/modify_operations.hpp"
#include "kestrow/rules/forward_engine/pipeline_steps.hpp"
#include "kestrow/rules/throttle_config.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::core::breakpoint {
class BreakpointManager;
}

namespace kestrow::protocols::pipeline {

// How much of an exchange's bodies is captured, copied from the proxy's settings per connection.
struct BodyPolicy {
    // Capture limit of a streamed request body, in bytes.
    std::uint64_t request_body_threshold_bytes = 0;
    // Capture limit of a streamed response body, in bytes.
    std::uint64_t response_body_threshold_bytes = 0;
    // No limit applies to either capture.
    bool capture_full_body_enabled = false;

    friend bool operator==(const BodyPolicy&, const BodyPolicy&) = default;
};

// Everything the rules decided for one HTTP/1 exchange, carried into the code that forwards it.
// Plain data owned by the exchange's task; the pipelines only read it. Copies are deep.
struct ForwardRuleContext {
    // Exchange.
    std::optional<std::string> session_id;
    // The road the exchange came by, as its log lines name it ("HTTP/1", "HTTP/2").
    std::string_view road_tag = "HTTP/1";
    // Where the response the response rules see comes from (true = the server); absent = local
    // exactly when `map_local_step` is present.
    std::optional<bool> response_from_remote;
    // The engine has already run the request steps; the request pipeline only sanitises.
    bool request_stage_applied = false;
    // Set when the request goes to an HTTP downstream proxy without a tunnel: its request line then
    // carries this absolute URL, and the proxy's credentials (when it has some) go with the head on
    // the wire only, never into the record.
    std::optional<std::string> absolute_target_for_proxy;
    std::optional<std::string> proxy_authorization;

    // Limits and capture.
    std::optional<rules::ThrottleConfig> rule_throttle;
    // The connection's upload and download limits, taken when it was accepted.
    rules::forward_config::RateLimitStoreConfig global_rate_limits;
    BodyPolicy body_policy;

    // Request stage.
    std::vector<rules::forward_engine::RequestPipelineStep> request_steps;
    // Applied only when `request_steps` is empty.
    std::optional<rules::forward_engine::ModifyRequestConfig> request_modifications;
    // The request as the user saw it, with its full URL (shown beside a response breakpoint).
    std::optional<core::breakpoint::BreakpointRequestSnapshot> request_snapshot;

    // Breakpoints.
    std::vector<rules::forward_engine::BreakpointPlan> breakpoint_plans;
    std::optional<core::breakpoint::BreakpointRedirectContext> redirect_context;
    // The connection's manager the plans stop at; none, and they let the exchange pass.
    std::shared_ptr<core::breakpoint::BreakpointManager> breakpoints;

    // Response stage.
    std::vector<rules::forward_engine::ResponsePipelineStep> response_steps;
    std::vector<rules::forward_engine::ResponsePipelineGroup> response_groups;
    std::optional<rules::forward_engine::ResponsePipelineStep> map_local_step;
    // Applied only when there are no response steps or groups.
    std::optional<rules::forward_engine::ModifyResponseConfig> response_modifications;
    std::optional<http1::HeaderMap> extra_response_headers;

    // A context with only the global limits and the capture policy set.
    static ForwardRuleContext with_rate_limits_and_body_policy(
        rules::forward_config::RateLimitStoreConfig global_rate_limits, BodyPolicy body_policy);

    // A map-local step, response groups or response steps are present.
    bool has_response_stage_work() const noexcept {
        return map_local_step.has_value() || !response_groups.empty() || !response_steps.empty();
    }

    // Response-stage work that needs the whole response: a map-local answer, a breakpoint or delay
    // step, a body edit, or a response filter that looks at the body. Status and header edits (and
    // filters on status, headers, type and source) work on the head alone.
    bool response_rules_need_body() const noexcept;

    // The response may be streamed: no response-stage work needs the whole body. Breakpoint plans,
    // modifications and limits do not stop streaming; the streaming pipeline handles them. (A
    // redirect followed by the proxy has its head read alone, then its body dropped.)
    bool should_stream_response() const noexcept { return !response_rules_need_body(); }

    // A copy whose response modifications keep their status and header edits and lose their body
    // edits, for an answer whose body is not held: one too large to hold, or one that has none.
    ForwardRuleContext without_response_body_edits() const;

    // Whether a response-stage step edits the body.
    bool edits_response_body() const noexcept;

    // The source response filters are given.
    rules::forward_engine::RuleResponseSource response_source() const noexcept;

    friend bool operator==(const ForwardRuleContext&, const ForwardRuleContext&) = default;
};

}  // namespace kestrow::protocols::pipeline
