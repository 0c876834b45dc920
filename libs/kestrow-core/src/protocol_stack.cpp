#include "kestrow/core/protocol_stack.hpp"

namespace kestrow::core {

std::string_view display_text(DetectedProtocol protocol) {
    switch (protocol) {
        case DetectedProtocol::Http1:
            return "HTTP/1.1";
        case DetectedProtocol::Tls:
            return "TLS";
        case DetectedProtocol::Socks5:
            return "SOCKS5";
        case DetectedProtocol::Unknown:
            break;
    }
    return "Unknown";
}

}  // namespace kestrow::core
