#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kestrow/utils/json_enum.hpp"

namespace kestrow::core {

// Progress of a session, stored as its text. The declaration order is not the order a session moves
// through; nothing compares states by order.
enum class SessionState : std::uint8_t {
    Started,
    TcpConnected,
    TlsHandshaking,
    TlsEstablished,
    DnsResolving,
    DnsResolved,
    RequestReceived,
    ResponseReceiving,
    ResponseReceived,
    Completed,
};

// Written (in the session summary) as its storage text.
constexpr auto json_enum(std::type_identity<SessionState>) {
    return utils::json_enum_names<SessionState>(
               "started", "tcp_connected", "tls_handshaking", "tls_established", "dns_resolving",
               "dns_resolved", "request_received", "response_receiving", "response_received", "completed")
        .named("SessionState");
}

// "started", "tcp_connected", ... "completed".
std::string_view to_storage_text(SessionState state);

// Exact, case-sensitive match of a storage text; none for anything else.
std::optional<SessionState> session_state_from_str(std::string_view text);

}  // namespace kestrow::core
