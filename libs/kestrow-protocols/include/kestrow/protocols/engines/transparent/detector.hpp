#pragma once

#include "kestrow/core/protocol_stack.hpp"
#include "kestrow/utils/http_error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <span>

namespace kestrow::protocols::transparent {

// Tells HTTP/1, TLS and SOCKS5 clients apart on the shared proxy port by peeking at their first
// bytes; nothing is consumed, so the chosen engine reads the stream from its first byte.
struct ProtocolDetector {
    // One peek of at most 16 bytes (it completes as soon as one byte is there). A peek error or a
    // peer that closed before sending anything is ProtocolDetectionFailed.
    static boost::asio::awaitable<utils::Result<core::DetectedProtocol>> detect(
        boost::asio::ip::tcp::socket& stream);

    // Classifies peeked bytes; never fails.
    static core::DetectedProtocol analyze_bytes(std::span<const std::uint8_t> bytes);
};

}  // namespace kestrow::protocols::transparent
