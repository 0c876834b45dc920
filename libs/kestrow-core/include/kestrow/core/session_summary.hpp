#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrow/core/request_info.hpp"
#include "kestrow/core/response_info.hpp"
#include "kestrow/core/session_state.hpp"
#include "kestrow/core/tls_info.hpp"
#include "kestrow/metrics/timing.hpp"
#include "kestrow/rules/matched_rule.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::core {

// The list form of a stored session that the session list and the JSON export return: exactly 35
// keys, always all present, absent values null. Times read back from the store are whole seconds
// times 1000.
struct SessionSummary {
    std::string id;
    std::string connection_id;
    std::string protocol;
    std::string method;
    std::string url;
    // Empty text when the session was stored without a domain.
    std::string domain;
    std::uint16_t status_code{0};
    SessionState state{SessionState::Completed};
    std::string proxy_protocol;
    bool error{false};
    std::optional<std::string> error_msg;
    std::uint64_t created_at{0};
    std::optional<std::uint64_t> completed_at;
    metrics::Timing timing;
    std::optional<std::string> client_ip;
    std::optional<std::string> client_port;
    std::optional<std::string> process_id;
    std::optional<std::string> process_name;
    std::optional<std::string> process_icon_path;
    std::optional<std::string> downstream_proxy_ip;
    std::optional<std::string> downstream_proxy_port;
    std::optional<std::string> server_ip;
    std::optional<std::string> server_port;
    bool is_bypass{false};
    std::optional<std::string> dns_source;
    std::vector<rules::MatchedRule> matched_rules;
    std::optional<std::string> user_agent;
    std::optional<TlsInfo> tls_info;
    RequestInfo request;
    ResponseInfo response;
    std::optional<std::string> resource_type;
    bool is_pinned{false};
    bool is_important{false};
    std::optional<std::string> note;
    std::optional<std::string> colors;

    bool operator==(const SessionSummary&) const = default;
};

constexpr auto json_record(std::type_identity<SessionSummary>) {
    using S = SessionSummary;
    using utils::optional_field;
    using utils::required_field;
    return utils::JsonRecordDesc{"struct SessionSummary",
                                 required_field("id", &S::id),
                                 required_field("connection_id", &S::connection_id),
                                 required_field("protocol", &S::protocol),
                                 required_field("method", &S::method),
                                 required_field("url", &S::url),
                                 required_field("domain", &S::domain),
                                 required_field("status_code", &S::status_code),
                                 required_field("state", &S::state),
                                 required_field("proxy_protocol", &S::proxy_protocol),
                                 required_field("error", &S::error),
                                 optional_field("error_msg", &S::error_msg),
                                 required_field("created_at", &S::created_at),
                                 optional_field("completed_at", &S::completed_at),
                                 required_field("timing", &S::timing),
                                 optional_field("client_ip", &S::client_ip),
                                 optional_field("client_port", &S::client_port),
                                 optional_field("process_id", &S::process_id),
                                 optional_field("process_name", &S::process_name),
                                 optional_field("process_icon_path", &S::process_icon_path),
                                 optional_field("downstream_proxy_ip", &S::downstream_proxy_ip),
                                 optional_field("downstream_proxy_port", &S::downstream_proxy_port),
                                 optional_field("server_ip", &S::server_ip),
                                 optional_field("server_port", &S::server_port),
                                 required_field("is_bypass", &S::is_bypass),
                                 optional_field("dns_source", &S::dns_source),
                                 required_field("matched_rules", &S::matched_rules),
                                 optional_field("user_agent", &S::user_agent),
                                 optional_field("tls_info", &S::tls_info),
                                 required_field("request", &S::request),
                                 required_field("response", &S::response),
                                 optional_field("resource_type", &S::resource_type),
                                 required_field("is_pinned", &S::is_pinned),
                                 required_field("is_important", &S::is_important),
                                 optional_field("note", &S::note),
                                 optional_field("colors", &S::colors)};
}

}  // namespace kestrow::core
