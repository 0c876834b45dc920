#include "kestrow/protocols/engines/pipeline/rule_helpers.hpp"

#include "kestrow/core/breakpoint/body_preview.hpp"
#include "kestrow/core/runtime_config.hpp"
#include "kestrow/utils/debug_quote.hpp"
#include "kestrow/utils/log.hpp"

#include <fmt/format.h>

#include <random>
#include <utility>
#include <variant>

namespace kestrow::protocols::pipeline {

namespace fe = rules::forward_engine;
using core::breakpoint::BreakpointStage;
using rules::forward_config::BreakpointMode;

std::uint32_t resolve_delay_ms(const rules::forward_config::DelayMsConfig& delay) {
    using rules::forward_config::DelayMsConfig;
    if (const auto* fixed = std::get_if<DelayMsConfig::Fixed>(&delay.kind))
        return fixed->ms;
    const auto& range = std::get<DelayMsConfig::Range>(delay.kind);
    const auto [low, high] = std::minmax(range.min, range.max);
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::uint32_t> pick(low, high);
    return pick(generator);
}

bool has_breakpoint_for_stage(std::span<const fe::BreakpointPlan> plans, BreakpointStage stage) {
    for (const auto& plan : plans) {
        if (plan.mode == BreakpointMode::Both)
            return true;
        if (stage == BreakpointStage::Request && plan.mode == BreakpointMode::Request)
            return true;
        if (stage == BreakpointStage::Response && plan.mode == BreakpointMode::Response)
            return true;
    }
    return false;
}

namespace {

bool is_modify_step(const fe::ResponsePipelineStep& step) {
    return std::holds_alternative<fe::ResponsePipelineStep::ModifyResponse>(step.kind);
}

std::optional<rules::ThrottleConfig> global_throttle(
    const rules::forward_config::RateLimitStoreConfig& limits) {
    const auto rate = [](const std::optional<rules::forward_config::SpeedLimitConfig>& speed) {
        return speed ? std::optional<std::uint64_t>(speed->max) : std::nullopt;
    };
    const auto burst = [](const std::optional<rules::forward_config::SpeedLimitConfig>& speed) {
        return speed && speed->burst ? std::optional<std::uint64_t>(*speed->burst) : std::nullopt;
    };
    auto config =
        rules::ThrottleConfig::with_burst(rate(limits.request_speed), burst(limits.request_speed),
                                          rate(limits.response_speed), burst(limits.response_speed));
    if (!config.limits_any())
        return std::nullopt;
    return config;
}

}  // namespace

bool has_modify_response_step(const ForwardRuleContext& context) {
    for (const auto& step : context.response_steps) {
        if (is_modify_step(step))
            return true;
    }
    for (const auto& group : context.response_groups) {
        for (const auto& step : group.steps) {
            if (is_modify_step(step))
                return true;
        }
    }
    return false;
}

std::optional<rules::ThrottleConfig> effective_throttle_config(
    const std::optional<rules::ThrottleConfig>& rule_throttle,
    const rules::forward_config::RateLimitStoreConfig& global_rate_limits) {
    const auto global = global_throttle(global_rate_limits);
    std::optional<rules::ThrottleConfig> result;
    if (global && rule_throttle)
        result = rules::ThrottleConfig::merge_over(*rule_throttle, *global);
    else if (global)
        result = global;
    else
        result = rule_throttle;
    if (result && !result->limits_any())
        return std::nullopt;
    return result;
}

std::string debug_optional_text(const std::optional<std::string>& text) {
    return text ? fmt::format("Some({})", utils::debug_quote(*text)) : std::string("None");
}

std::string_view debug_name(BreakpointMode mode) noexcept {
    switch (mode) {
        case BreakpointMode::Request:
            return "Request";
        case BreakpointMode::Response:
            return "Response";
        case BreakpointMode::Both:
            return "Both";
    }
    return "Both";
}

void log_response_filter_result(std::string_view road_tag, std::string_view rule_id,
                                const fe::ResponseFilterEvalResult& result, fe::RuleResponseSource source) {
    if (!core::rule_logging_enabled())
        return;
    const auto logger = utils::logger();
    if (!logger->should_log(spdlog::level::info))
        return;
    std::string reasons = "[";
    for (std::size_t i = 0; i < result.reasons.size(); ++i) {
        if (i > 0)
            reasons += ", ";
        reasons += utils::debug_quote(result.reasons[i]);
    }
    reasons += "]";
    logger->info("[规则追踪][响应过滤][{}] rule_id={} source={} matched={} reasons={}", road_tag, rule_id,
                 fe::debug_name(source), result.matched, reasons);
}

std::vector<core::breakpoint::HeaderEntry> to_breakpoint_entries(std::span<const http1::HeaderField> fields) {
    std::vector<core::breakpoint::HeaderEntry> entries;
    entries.reserve(fields.size());
    for (const auto& field : fields)
        entries.push_back(core::breakpoint::HeaderEntry{field.name, field.value});
    return entries;
}

std::vector<http1::HeaderField> from_breakpoint_entries(
    std::span<const core::breakpoint::HeaderEntry> entries) {
    std::vector<http1::HeaderField> fields;
    fields.reserve(entries.size());
    for (const auto& entry : entries)
        fields.push_back(http1::HeaderField{entry.name, entry.value});
    return fields;
}

core::breakpoint::BreakpointRequestSnapshot build_request_snapshot_for_breakpoint(
    const http1::Http1Request& request, std::string url) {
    std::vector<http1::HeaderField> fields(request.headers.begin(), request.headers.end());
    auto headers = to_breakpoint_entries(fields);
    std::optional<std::span<const std::uint8_t>> body;
    if (request.body)
        body = std::span<const std::uint8_t>(*request.body);
    auto preview = core::breakpoint::build_breakpoint_body_preview(headers, body);
    core::breakpoint::BreakpointRequestSnapshot snapshot;
    snapshot.method = request.method;
    snapshot.url = std::move(url);
    snapshot.headers = std::move(headers);
    snapshot.body_kind = preview.body_kind;
    snapshot.body_size = preview.body_size;
    snapshot.content_type = std::move(preview.content_type);
    snapshot.body = preview.body_text;
    snapshot.body_text = std::move(preview.body_text);
    snapshot.body_base64 = std::move(preview.body_base64);
    return snapshot;
}

std::string_view status_reason_phrase(std::uint16_t status) noexcept {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Unknown";
    }
}

}  // namespace kestrow::protocols::pipeline
