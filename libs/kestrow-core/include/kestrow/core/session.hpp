#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrow/core/body_storage.hpp"
#include "kestrow/core/header_map.hpp"
#include "kestrow/core/session_state.hpp"
#include "kestrow/core/tls_info.hpp"
#include "kestrow/metrics/timing.hpp"
#include "kestrow/rules/matched_rule.hpp"

namespace kestrow::core {

// One recorded exchange as the hooks pipeline hands it to the session store. Field names follow the
// columns the store keeps them under. The user's marks (pinned, important, note, colours) and the
// bypass flag are not part of it: the store writes them cleared and changes them only through
// SessionUpdate. Never written as JSON itself.
struct Session {
    // "SES" + 32 upper-case hex digits.
    std::string id;
    std::string connection_id;
    std::string protocol;
    std::string method;
    std::string url;
    // 0 while there is no response.
    std::uint16_t status_code{0};
    std::optional<std::string> domain;
    std::optional<std::string> status_message;
    std::optional<std::string> error_msg;
    HeaderMap request_headers;
    BodyStorage request_body;
    std::optional<std::uint64_t> request_body_size;
    bool request_body_truncated{false};
    HeaderMap response_headers;
    BodyStorage response_body;
    std::optional<std::uint64_t> response_body_size;
    bool response_body_truncated{false};
    bool response_cancelled{false};
    // Storage texts of the SslInterceptReason / SslClientScope of a tunnel that was not decrypted.
    std::optional<std::string> response_ssl_reason;
    std::optional<std::string> response_ssl_client_scope;
    std::vector<std::string> response_set_cookies;
    std::optional<std::string> client_ip;
    std::optional<std::string> client_port;
    std::optional<std::string> server_ip;
    std::optional<std::string> server_port;
    std::optional<std::string> downstream_proxy_ip;
    std::optional<std::string> downstream_proxy_port;
    std::optional<std::string> proxy_protocol;
    std::optional<std::string> process_id;
    std::optional<std::string> process_name;
    std::optional<std::string> process_icon_path;
    std::optional<std::string> user_agent;
    // "system_resolver", "global_config" or "rule".
    std::optional<std::string> dns_source;
    std::optional<TlsInfo> tls_info;
    std::vector<rules::MatchedRule> matched_rules;
    // The CONNECT session inside whose tunnel this one ran.
    std::optional<std::string> parent_session_id;
    std::optional<std::string> resource_type;
    std::optional<std::uint32_t> stream_id;
    metrics::Timing timing;
    // Milliseconds since the Unix epoch.
    std::uint64_t created_at{0};
    std::optional<std::uint64_t> completed_at;
    bool error{false};
    SessionState state{SessionState::Started};

    bool operator==(const Session&) const = default;
};

}  // namespace kestrow::core
