#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrow/rules/forward_config/delay_ms_config.hpp"
#include "kestrow/rules/forward_config/response_filter_config.hpp"
#include "kestrow/rules/forward_engine/breakpoint_plan.hpp"
#include "kestrow/rules/forward_engine/forward_action_result.hpp"
#include "kestrow/rules/forward_engine/modify_operations.hpp"
#include "kestrow/rules/proxy/downstream_config.hpp"
#include "kestrow/rules/throttle_config.hpp"

namespace kestrow::rules::forward_engine {

// One piece of request-stage work, executed in order before the request goes upstream.
struct RequestPipelineStep {
    using ForwardToUrl = ForwardActionResult::ForwardToUrl;
    // Enabled, without forced downstream DNS.
    struct UpstreamProxy {
        proxy::DownstreamConfig config;
        bool operator==(const UpstreamProxy&) const = default;
    };
    struct ModifyRequest {
        ModifyRequestConfig config;
        bool operator==(const ModifyRequest&) const = default;
    };
    // The engines pick the value of a range.
    struct Delay {
        forward_config::DelayMsConfig delay_ms;
        bool operator==(const Delay&) const = default;
    };
    struct Breakpoint {
        BreakpointPlan plan;
        bool operator==(const Breakpoint&) const = default;
    };
    // An address to connect to, or none for the default DNS order.
    struct Dns {
        std::optional<std::string> address;
        bool operator==(const Dns&) const = default;
    };
    struct Throttle {
        ThrottleConfig config;
        bool operator==(const Throttle&) const = default;
    };
    std::variant<ForwardToUrl, UpstreamProxy, ModifyRequest, Delay, Breakpoint, Dns, Throttle> kind;

    bool operator==(const RequestPipelineStep&) const = default;
};

// One piece of response-stage work.
struct ResponsePipelineStep {
    // The answer from a local file. `missing_status_code` is set for a directory mapping: the status
    // when the file is not there.
    using MapLocal = ForwardActionResult::MapLocal;
    struct ModifyResponse {
        ModifyResponseConfig config;
        bool operator==(const ModifyResponse&) const = default;
    };
    struct Breakpoint {
        BreakpointPlan plan;
        bool operator==(const Breakpoint&) const = default;
    };
    struct Delay {
        forward_config::DelayMsConfig delay_ms;
        bool operator==(const Delay&) const = default;
    };
    std::variant<MapLocal, ModifyResponse, Breakpoint, Delay> kind;

    bool operator==(const ResponsePipelineStep&) const = default;
};

// The response-stage work of one rule, applied only when the rule's response filter passes.
// Map-local steps never belong to a group.
struct ResponsePipelineGroup {
    std::string rule_id;
    std::optional<std::string> rule_name;
    std::vector<ResponsePipelineStep> steps;
    std::optional<forward_config::ResponseFilterConfig> filter;

    bool operator==(const ResponsePipelineGroup&) const = default;
};

}  // namespace kestrow::rules::forward_engine
