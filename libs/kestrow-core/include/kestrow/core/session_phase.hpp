#pragma once

#include <cstdint>
#include <string_view>

namespace kestrow::core {

// The phase in which a session was opened.
enum class SessionPhase : std::uint8_t { ConnectTunnel, TlsHandshake, HttpRequest };

// "ConnectTunnel", "TlsHandshake" or "HttpRequest", for log lines.
std::string_view diagnostic_name(SessionPhase phase);

}  // namespace kestrow::core
