#include "kestrow/core/session_state.hpp"

#include <array>
#include <utility>

namespace kestrow::core {
namespace {

constexpr std::array<std::pair<SessionState, std::string_view>, 10> kTexts = {{
    {SessionState::Started, "started"},
    {SessionState::TcpConnected, "tcp_connected"},
    {SessionState::TlsHandshaking, "tls_handshaking"},
    {SessionState::TlsEstablished, "tls_established"},
    {SessionState::DnsResolving, "dns_resolving"},
    {SessionState::DnsResolved, "dns_resolved"},
    {SessionState::RequestReceived, "request_received"},
    {SessionState::ResponseReceiving, "response_receiving"},
    {SessionState::ResponseReceived, "response_received"},
    {SessionState::Completed, "completed"},
}};

}  // namespace

std::string_view to_storage_text(SessionState state) {
    for (const auto& [value, text] : kTexts) {
        if (value == state) {
            return text;
        }
    }
    return "completed";
}

std::optional<SessionState> session_state_from_str(std::string_view text) {
    for (const auto& [value, known] : kTexts) {
        if (known == text) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace kestrow::core
