#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrow/core/body_storage.hpp"
#include "kestrow/core/header_map.hpp"
#include "kestrow/core/response_ssl_info.hpp"

namespace kestrow::core {

// What an engine knows when an exchange ends; it sets only what it knows. The hooks handler keeps
// the session's earlier value for an absent field, except the last three, which always replace it.
// Handed over by moving: it has no copy.
struct SessionFinalInfo {
    SessionFinalInfo() = default;
    SessionFinalInfo(SessionFinalInfo&&) = default;
    SessionFinalInfo& operator=(SessionFinalInfo&&) = default;
    SessionFinalInfo(const SessionFinalInfo&) = delete;
    SessionFinalInfo& operator=(const SessionFinalInfo&) = delete;

    std::optional<std::string> method;
    std::optional<std::string> url;
    std::optional<std::uint16_t> status_code;
    std::optional<std::string> status_message;
    std::optional<bool> error;
    std::optional<std::string> error_msg;
    std::optional<HeaderMap> request_headers;
    std::optional<HeaderMap> response_headers;
    std::optional<BodyStorage> request_body;
    std::optional<BodyStorage> response_body;
    std::optional<std::uint64_t> response_body_size;
    std::optional<std::vector<std::string>> response_set_cookies;
    std::optional<ResponseSslInfo> response_ssl;
    std::optional<bool> response_cancelled;
    std::optional<std::uint64_t> total_duration_ms;
    std::optional<std::string> client_ip;
    std::optional<std::string> client_port;
    std::optional<std::string> process_id;
    std::optional<std::string> process_name;
    std::optional<std::string> user_agent;
    // host:port.
    std::optional<std::string> server_addr;
    std::optional<std::string> downstream_proxy_addr;
    std::optional<std::string> parent_session_id;
    std::optional<std::string> resource_type;
    std::optional<std::uint32_t> stream_id;
    // The protocol the session is recorded with when it differs from the one it started with (a
    // request carried over another protocol than the client's).
    std::optional<std::string> protocol;
};

}  // namespace kestrow::core
