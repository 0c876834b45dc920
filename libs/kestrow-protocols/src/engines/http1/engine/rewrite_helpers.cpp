#include "kestrow/protocols/engines/http1/engine/rewrite_helpers.hpp"

#include "kestrow/core/runtime_config.hpp"
#include "kestrow/protocols/engines/http1/ascii.hpp"
#include "kestrow/protocols/engines/http1/header_utils.hpp"
#include "kestrow/protocols/engines/pipeline/rule_helpers.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/redact.hpp"

#include <fmt/format.h>

namespace kestrow::protocols::http1::engine {

std::optional<rules::ThrottleConfig> merge_throttle_config(
    const std::optional<rules::ThrottleConfig>& working, const rules::ThrottleConfig& step) {
    if (!working) {
        if (step.request_kbps || step.response_kbps)
            return step;
        return std::nullopt;
    }
    return rules::ThrottleConfig::merge_over(step, *working);
}

std::uint32_t resolve_request_delay_ms(const rules::forward_config::DelayMsConfig& delay) {
    return pipeline::resolve_delay_ms(delay);
}

void apply_redirect_target_to_http1_request(Http1Request& request, const net::RedirectTarget& target) {
    request.method = target.method;
    request.uri = target.path;
    http1::set_header_value(request.headers, "Host", target.host_header);
    if (target.drop_body) {
        request.body.reset();
        http1::remove_body_framing_headers(request.headers);
    }
}

void drop_credentials_on_origin_change(Http1Request& request, std::string_view old_scheme,
                                       std::string_view old_target_addr, const net::RedirectTarget& target) {
    const bool same_origin =
        iequals_ascii(old_scheme, target.scheme) && iequals_ascii(old_target_addr, target.target_addr());
    if (same_origin)
        return;
    for (const std::string_view name : {"Authorization", "Cookie", "Proxy-Authorization"})
        request.headers.remove_ignoring_case(name);
}

void set_http1_request_snapshot(pipeline::ForwardRuleContext& context, const Http1Request& request,
                                std::string url) {
    context.request_snapshot = pipeline::build_request_snapshot_for_breakpoint(request, std::move(url));
}

void log_map_remote_rewrite(std::string_view session_id, std::string_view original_url,
                            std::string_view effective_upstream_url, bool scheme_changed,
                            bool is_websocket_upgrade) {
    utils::logger()->info(
        "[规则转发][map_remote_rewrite] session_id={} original_url={} effective_upstream_url={} "
        "scheme_changed={} is_websocket_upgrade={}",
        session_id, utils::redact_url_userinfo(original_url),
        utils::redact_url_userinfo(effective_upstream_url), scheme_changed, is_websocket_upgrade);
}

void log_websocket_response_pipeline_skipped(std::string_view session_id,
                                             const pipeline::ForwardRuleContext& context) {
    if (!core::rule_logging_enabled() || !context.has_response_stage_work())
        return;
    utils::logger()->info(
        "[规则追踪][websocket_upgrade_skip_response] session_id={} "
        "reason=protocol_upgraded_to_websocket",
        session_id);
}

std::optional<core::BodyStorage> copy_optional_bytes(const std::optional<std::string>& path) {
    if (!path)
        return std::nullopt;
    return core::BodyStorage{core::BodyStorage::File{*path}};
}

std::optional<std::string> socket_addr_to_string(
    const std::optional<boost::asio::ip::tcp::endpoint>& address) {
    if (!address)
        return std::nullopt;
    const auto ip = address->address();
    if (ip.is_v6())
        return fmt::format("[{}]:{}", ip.to_string(), address->port());
    return fmt::format("{}:{}", ip.to_string(), address->port());
}

}  // namespace kestrow::protocols::http1::engine
