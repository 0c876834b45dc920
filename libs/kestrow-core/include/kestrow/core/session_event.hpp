#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrow/core/close_reason.hpp"
#include "kestrow/core/dns_result.hpp"
#include "kestrow/core/process_info.hpp"
#include "kestrow/core/proxy_info.hpp"
#include "kestrow/core/request_info.hpp"
#include "kestrow/core/response_info.hpp"
#include "kestrow/core/tls_info.hpp"
#include "kestrow/metrics/stage_timing.hpp"
#include "kestrow/metrics/timing.hpp"
#include "kestrow/rules/matched_rule.hpp"
#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_shape.hpp"

// The live events of the capture: one per step in the life of a connection or a session. Every
// event carries `timestamp`, the wall-clock milliseconds at which the hooks handler made it. Field
// order is the JSON order; absent values are written as null, no key is ever left out.
namespace kestrow::core::events {

struct ConnectionAccepted {
    std::string connection_id;
    std::string client_addr;
    std::string protocol;
    std::string proxy_protocol;
    std::uint64_t timestamp{0};
    std::optional<ProcessInfo> client_process_info;
    bool operator==(const ConnectionAccepted&) const = default;
};

struct ConnectionClosed {
    std::string connection_id;
    CloseReason reason;
    std::string reason_message;
    std::uint64_t timestamp{0};
    bool operator==(const ConnectionClosed&) const = default;
};

struct SessionStarted {
    std::string session_id;
    std::string connection_id;
    std::string protocol;
    std::uint64_t timestamp{0};
    std::string server_addr;
    // For HTTPS requests, the CONNECT session.
    std::optional<std::string> parent_session_id;
    std::optional<std::uint32_t> stream_id;
    std::optional<std::string> method;
    std::optional<std::string> url;
    std::optional<std::string> process_icon_path;
    // Where the session's clock starts (not part of the event's text): the engine's own start, so that
    // the durations it measures and the session's total share one start.
    std::optional<std::chrono::steady_clock::time_point> started_instant;
    bool operator==(const SessionStarted&) const = default;
};

// The whole aggregated session, as it is stored, less what its subscribers already have or load on
// demand: `request` and `response` carry no body bytes, and no header map that the session's
// RequestReceived or ResponseReceived already carried (only one the completion set is written).
struct SessionCompleted {
    std::string session_id;
    std::string connection_id;
    std::string protocol;
    std::optional<std::string> domain;
    std::string method;
    std::string url;
    std::uint16_t status_code{0};
    std::optional<std::string> status_message;
    // The simplified timing, kept for older readers; always an object.
    metrics::Timing timing;
    std::optional<metrics::StageTiming> timing_detail;
    bool error{false};
    std::optional<std::string> error_msg;
    std::optional<TlsInfo> tls;
    std::optional<ProxyInfo> proxy;
    std::optional<RequestInfo> request;
    std::optional<ResponseInfo> response;
    std::optional<DnsResult> dns;
    std::uint64_t timestamp{0};
    // IP:port.
    std::optional<std::string> server_addr;
    std::optional<std::string> downstream_proxy_addr;
    std::optional<std::string> user_agent;
    std::optional<std::string> client_ip;
    std::optional<std::string> client_port;
    std::optional<std::string> process_id;
    std::optional<std::string> process_name;
    std::optional<std::string> process_icon_path;
    std::optional<std::string> parent_session_id;
    std::optional<std::uint32_t> stream_id;
    std::optional<std::string> resource_type;
    std::vector<rules::MatchedRule> matched_rules;
    bool operator==(const SessionCompleted&) const = default;
};

struct TcpConnected {
    std::string session_id;
    std::uint64_t connect_duration_ms{0};
    std::uint64_t dns_ms{0};
    std::uint64_t timestamp{0};
    bool operator==(const TcpConnected&) const = default;
};

struct TlsHandshakeComplete {
    std::string connection_id;
    // The session id the engine reports with the handshake.
    std::string session_connect_id;
    TlsInfo tls;
    std::uint64_t timestamp{0};
    bool operator==(const TlsHandshakeComplete&) const = default;
};

struct TlsHandshakeFailed {
    std::string session_id;
    std::string error;
    std::uint64_t timestamp{0};
    bool operator==(const TlsHandshakeFailed&) const = default;
};

struct ProxySelected {
    std::string session_id;
    ProxyInfo proxy;
    std::uint64_t timestamp{0};
    bool operator==(const ProxySelected&) const = default;
};

struct DnsResolved {
    std::string session_id;
    DnsResult result;
    std::uint64_t timestamp{0};
    bool operator==(const DnsResolved&) const = default;
};

struct RequestReceived {
    std::string session_id;
    RequestInfo request;
    std::uint64_t timestamp{0};
    bool operator==(const RequestReceived&) const = default;
};

struct ResponseReceived {
    std::string session_id;
    ResponseInfo response;
    std::uint64_t timestamp{0};
    bool operator==(const ResponseReceived&) const = default;
};

struct DataTransferred {
    std::string session_id;
    std::uint64_t bytes_sent{0};
    std::uint64_t bytes_received{0};
    std::uint64_t timestamp{0};
    bool operator==(const DataTransferred&) const = default;
};

// After DNS resolution and TCP connect.
struct ServerConnected {
    std::string session_id;
    std::string server_addr;
    std::optional<std::string> downstream_proxy_addr;
    std::uint64_t timestamp{0};
    bool operator==(const ServerConnected&) const = default;
};

// Writers of the event records (the "data" object of an event).

constexpr auto json_record(std::type_identity<ConnectionAccepted>) {
    using utils::optional_field;
    using utils::required_field;
    using E = ConnectionAccepted;
    return utils::JsonRecordDesc{"struct ConnectionAccepted",
                                 required_field("connection_id", &E::connection_id),
                                 required_field("client_addr", &E::client_addr),
                                 required_field("protocol", &E::protocol),
                                 required_field("proxy_protocol", &E::proxy_protocol),
                                 required_field("timestamp", &E::timestamp),
                                 optional_field("client_process_info", &E::client_process_info)};
}

constexpr auto json_record(std::type_identity<ConnectionClosed>) {
    using utils::optional_field;
    using utils::required_field;
    using E = ConnectionClosed;
    return utils::JsonRecordDesc{
        "struct ConnectionClosed", required_field("connection_id", &E::connection_id),
        required_field("reason", &E::reason), required_field("reason_message", &E::reason_message),
        required_field("timestamp", &E::timestamp)};
}

constexpr auto json_record(std::type_identity<SessionStarted>) {
    using utils::optional_field;
    using utils::required_field;
    using E = SessionStarted;
    return utils::JsonRecordDesc{"struct SessionStarted",
                                 required_field("session_id", &E::session_id),
                                 required_field("connection_id", &E::connection_id),
                                 required_field("protocol", &E::protocol),
                                 required_field("timestamp", &E::timestamp),
                                 required_field("server_addr", &E::server_addr),
                                 optional_field("parent_session_id", &E::parent_session_id),
                                 optional_field("stream_id", &E::stream_id),
                                 optional_field("method", &E::method),
                                 optional_field("url", &E::url),
                                 optional_field("process_icon_path", &E::process_icon_path)};
}

constexpr auto json_record(std::type_identity<SessionCompleted>) {
    using utils::optional_field;
    using utils::required_field;
    using E = SessionCompleted;
    return utils::JsonRecordDesc{"struct SessionCompleted",
                                 required_field("session_id", &E::session_id),
                                 required_field("connection_id", &E::connection_id),
                                 required_field("protocol", &E::protocol),
                                 optional_field("domain", &E::domain),
                                 required_field("method", &E::method),
                                 required_field("url", &E::url),
                                 required_field("status_code", &E::status_code),
                                 optional_field("status_message", &E::status_message),
                                 required_field("timing", &E::timing),
                                 optional_field("timing_detail", &E::timing_detail),
                                 required_field("error", &E::error),
                                 optional_field("error_msg", &E::error_msg),
                                 optional_field("tls", &E::tls),
                                 optional_field("proxy", &E::proxy),
                                 optional_field("request", &E::request),
                                 optional_field("response", &E::response),
                                 optional_field("dns", &E::dns),
                                 required_field("timestamp", &E::timestamp),
                                 optional_field("server_addr", &E::server_addr),
                                 optional_field("downstream_proxy_addr", &E::downstream_proxy_addr),
                                 optional_field("user_agent", &E::user_agent),
                                 optional_field("client_ip", &E::client_ip),
                                 optional_field("client_port", &E::client_port),
                                 optional_field("process_id", &E::process_id),
                                 optional_field("process_name", &E::process_name),
                                 optional_field("process_icon_path", &E::process_icon_path),
                                 optional_field("parent_session_id", &E::parent_session_id),
                                 optional_field("stream_id", &E::stream_id),
                                 optional_field("resource_type", &E::resource_type),
                                 required_field("matched_rules", &E::matched_rules)};
}

constexpr auto json_record(std::type_identity<TcpConnected>) {
    using utils::optional_field;
    using utils::required_field;
    using E = TcpConnected;
    return utils::JsonRecordDesc{"struct TcpConnected", required_field("session_id", &E::session_id),
                                 required_field("connect_duration_ms", &E::connect_duration_ms),
                                 required_field("dns_ms", &E::dns_ms),
                                 required_field("timestamp", &E::timestamp)};
}

constexpr auto json_record(std::type_identity<TlsHandshakeComplete>) {
    using utils::optional_field;
    using utils::required_field;
    using E = TlsHandshakeComplete;
    return utils::JsonRecordDesc{"struct TlsHandshakeComplete",
                                 required_field("connection_id", &E::connection_id),
                                 required_field("session_connect_id", &E::session_connect_id),
                                 required_field("tls", &E::tls), required_field("timestamp", &E::timestamp)};
}

constexpr auto json_record(std::type_identity<TlsHandshakeFailed>) {
    using utils::optional_field;
    using utils::required_field;
    using E = TlsHandshakeFailed;
    return utils::JsonRecordDesc{"struct TlsHandshakeFailed", required_field("session_id", &E::session_id),
                                 required_field("error", &E::error),
                                 required_field("timestamp", &E::timestamp)};
}

constexpr auto json_record(std::type_identity<ProxySelected>) {
    using utils::optional_field;
    using utils::required_field;
    using E = ProxySelected;
    return utils::JsonRecordDesc{"struct ProxySelected", required_field("session_id", &E::session_id),
                                 required_field("proxy", &E::proxy),
                                 required_field("timestamp", &E::timestamp)};
}

constexpr auto json_record(std::type_identity<DnsResolved>) {
    using utils::optional_field;
    using utils::required_field;
    using E = DnsResolved;
    return utils::JsonRecordDesc{"struct DnsResolved", required_field("session_id", &E::session_id),
                                 required_field("result", &E::result),
                                 required_field("timestamp", &E::timestamp)};
}

constexpr auto json_record(std::type_identity<RequestReceived>) {
    using utils::optional_field;
    using utils::required_field;
    using E = RequestReceived;
    return utils::JsonRecordDesc{"struct RequestReceived", required_field("session_id", &E::session_id),
                                 required_field("request", &E::request),
                                 required_field("timestamp", &E::timestamp)};
}

constexpr auto json_record(std::type_identity<ResponseReceived>) {
    using utils::optional_field;
    using utils::required_field;
    using E = ResponseReceived;
    return utils::JsonRecordDesc{"struct ResponseReceived", required_field("session_id", &E::session_id),
                                 required_field("response", &E::response),
                                 required_field("timestamp", &E::timestamp)};
}

constexpr auto json_record(std::type_identity<DataTransferred>) {
    using utils::optional_field;
    using utils::required_field;
    using E = DataTransferred;
    return utils::JsonRecordDesc{"struct DataTransferred", required_field("session_id", &E::session_id),
                                 required_field("bytes_sent", &E::bytes_sent),
                                 required_field("bytes_received", &E::bytes_received),
                                 required_field("timestamp", &E::timestamp)};
}

constexpr auto json_record(std::type_identity<ServerConnected>) {
    using utils::optional_field;
    using utils::required_field;
    using E = ServerConnected;
    return utils::JsonRecordDesc{"struct ServerConnected", required_field("session_id", &E::session_id),
                                 required_field("server_addr", &E::server_addr),
                                 optional_field("downstream_proxy_addr", &E::downstream_proxy_addr),
                                 required_field("timestamp", &E::timestamp)};
}

}  // namespace kestrow::core::events

namespace kestrow::core {

// "All possible session hook events that can be sent to the frontend". A plain value: copying it
// copies everything, so every subscriber owns its copy.
struct SessionEvent {
    using Variant = std::variant<events::ConnectionAccepted, events::ConnectionClosed, events::SessionStarted,
                                 events::SessionCompleted, events::TcpConnected, events::TlsHandshakeComplete,
                                 events::TlsHandshakeFailed, events::ProxySelected, events::DnsResolved,
                                 events::RequestReceived, events::ResponseReceived, events::DataTransferred,
                                 events::ServerConnected>;

    Variant value;

    // The variant's name: "ConnectionAccepted", ..., "ServerConnected".
    std::string_view type_name() const;
    std::uint64_t timestamp() const;

    bool operator==(const SessionEvent&) const = default;
};

// {"type": the variant's name, "data": the variant's fields}.
void json_write(utils::JsonTextWriter& out, const SessionEvent& event);
void json_write(utils::JsonValueBuilder& out, const SessionEvent& event);
// The shape of what json_write writes.
utils::JsonShape json_describe(std::type_identity<SessionEvent>, utils::JsonSchema& schema);

}  // namespace kestrow::core
