#include "kestrow/core/protocol_stack.hpp"

#include <atomic>

namespace kestrow::core {
namespace {

// Set once at start-up and never replaced, so readers need no lock.
std::atomic<std::shared_ptr<ProtocolStack>>& global_slot() {
    static std::atomic<std::shared_ptr<ProtocolStack>> slot;
    return slot;
}

}  // namespace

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

void set_global_protocol_stack(std::shared_ptr<ProtocolStack> stack) {
    std::shared_ptr<ProtocolStack> empty;
    global_slot().compare_exchange_strong(empty, std::move(stack));
}

utils::Result<std::shared_ptr<ProtocolStack>> global_protocol_stack() {
    auto stack = global_slot().load();
    if (!stack) {
        return std::unexpected(
            utils::HttpError::Internal("Protocol stack is not configured; call "
                                       "kestrow_protocols::install_default_protocol_stack() before "
                                       "serving connections"));
    }
    return stack;
}

}  // namespace kestrow::core
