#pragma once

#include "kestrow/core/body_storage.hpp"
#include "kestrow/net/redirect_target.hpp"
#include "kestrow/protocols/engines/http1/http1_request.hpp"
#include "kestrow/protocols/engines/pipeline/rule_context.hpp"
#include "kestrow/rules/forward_config/delay_ms_config.hpp"
#include "kestrow/rules/throttle_config.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small rewrites and traces shared by the plain request road and the loop after interception.
namespace kestrow::protocols::http1::engine {

// Merges one throttle step into the working throttle: a first step counts only when it limits a
// direction; later steps override direction by direction.
std::optional<rules::ThrottleConfig> merge_throttle_config(
    const std::optional<rules::ThrottleConfig>& working, const rules::ThrottleConfig& step);

// The pause of a delay-request step: the fixed value, or a uniform pick from the range (ends included).
std::uint32_t resolve_request_delay_ms(const rules::forward_config::DelayMsConfig& delay);

// Rewrites the working request for a followed redirect: method, origin-form URI, one "Host" field,
// and no body (nor framing fields) when the redirect drops it.
void apply_redirect_target_to_http1_request(Http1Request& request, const net::RedirectTarget& target);

// A redirect that leaves the origin (scheme, host or port) must not carry the client's credentials
// to the new server: Authorization, Cookie and Proxy-Authorization are removed then.
void drop_credentials_on_origin_change(Http1Request& request, std::string_view old_scheme,
                                       std::string_view old_target_addr, const net::RedirectTarget& target);

// Stores the breakpoint snapshot of `request` at `url` in the context.
void set_http1_request_snapshot(pipeline::ForwardRuleContext& context, const Http1Request& request,
                                std::string url);

void log_map_remote_rewrite(std::string_view session_id, std::string_view original_url,
                            std::string_view effective_upstream_url, bool scheme_changed,
                            bool is_websocket_upgrade);

// Traced only with rule logging on and response-stage work present: that work will not run.
void log_websocket_response_pipeline_skipped(std::string_view session_id,
                                             const pipeline::ForwardRuleContext& context);

// The file storage of a captured body, when there is one.
std::optional<core::BodyStorage> copy_optional_bytes(const std::optional<std::string>& path);

// "addr:port", an IPv6 address in brackets.
std::optional<std::string> socket_addr_to_string(
    const std::optional<boost::asio::ip::tcp::endpoint>& address);

}  // namespace kestrow::protocols::http1::engine
