#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kestrow/core/header_map.hpp"
#include "kestrow/core/session.hpp"
#include "kestrow/metrics/timing.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::commands {

// "Response structure for session detail": the answer of get_session_detail, 23 keys always
// present. The six staged-detail members are part of the form but always null.
struct SessionDetailResponse {
    std::string id;
    std::string connection_id;
    std::string protocol;
    std::string method;
    std::string url;
    std::uint16_t status_code{0};
    core::HeaderMap request_headers;
    core::HeaderMap response_headers;
    metrics::Timing timing;
    std::optional<utils::Json> timing_detail;
    std::optional<utils::Json> tls;
    std::optional<utils::Json> proxy;
    std::optional<utils::Json> request;
    std::optional<utils::Json> response;
    std::optional<utils::Json> dns;
    std::uint64_t created_at{0};
    bool has_request_body{false};
    bool has_response_body{false};
    std::optional<std::string> client_ip;
    std::optional<std::string> client_port;
    std::optional<std::string> process_id;
    std::optional<std::string> process_name;
    std::optional<std::string> user_agent;
};

constexpr auto json_record(std::type_identity<SessionDetailResponse>) {
    using D = SessionDetailResponse;
    using utils::optional_field;
    using utils::required_field;
    return utils::JsonRecordDesc{"struct SessionDetailResponse",
                                 required_field("id", &D::id),
                                 required_field("connection_id", &D::connection_id),
                                 required_field("protocol", &D::protocol),
                                 required_field("method", &D::method),
                                 required_field("url", &D::url),
                                 required_field("status_code", &D::status_code),
                                 required_field("request_headers", &D::request_headers),
                                 required_field("response_headers", &D::response_headers),
                                 required_field("timing", &D::timing),
                                 optional_field("timing_detail", &D::timing_detail),
                                 optional_field("tls", &D::tls),
                                 optional_field("proxy", &D::proxy),
                                 optional_field("request", &D::request),
                                 optional_field("response", &D::response),
                                 optional_field("dns", &D::dns),
                                 required_field("created_at", &D::created_at),
                                 required_field("has_request_body", &D::has_request_body),
                                 required_field("has_response_body", &D::has_response_body),
                                 optional_field("client_ip", &D::client_ip),
                                 optional_field("client_port", &D::client_port),
                                 optional_field("process_id", &D::process_id),
                                 optional_field("process_name", &D::process_name),
                                 optional_field("user_agent", &D::user_agent)};
}

// The detail of a stored session, moved out of it field by field.
inline SessionDetailResponse session_detail_of(core::Session&& s) {
    SessionDetailResponse d;
    d.id = std::move(s.id);
    d.connection_id = std::move(s.connection_id);
    d.protocol = std::move(s.protocol);
    d.method = std::move(s.method);
    d.url = std::move(s.url);
    d.status_code = s.status_code;
    d.request_headers = std::move(s.request_headers);
    d.response_headers = std::move(s.response_headers);
    d.timing = s.timing;
    d.created_at = s.created_at;
    d.has_request_body = !s.request_body.is_none();
    d.has_response_body = !s.response_body.is_none();
    d.client_ip = std::move(s.client_ip);
    d.client_port = std::move(s.client_port);
    d.process_id = std::move(s.process_id);
    d.process_name = std::move(s.process_name);
    d.user_agent = std::move(s.user_agent);
    return d;
}

}  // namespace kestrow::commands
