#pragma once

#include "kestrow/core/protocol_stack.hpp"
#include "kestrow/utils/http_error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <span>

namespace kestrow::protocols::transparent {

// Tells HTTP/1, TLS and SOCKS5 clients apart on the shared proxy port by peeking at their first
// bytes; nothing is consumed, so the chosen engine reads the stream from its first byte.
struct ProtocolDetector {
    // How long a client may take to send enough bytes to be classified.
    static constexpr std::chrono::milliseconds default_time_limit{30'000};

    // Peeks at most 16 bytes, again while what has arrived is only the start of an HTTP method
    // (a first packet of "G" is not yet a verdict), until a verdict or `time_limit`. A peek error,
    // a peer that closed before sending anything, or a client that sends nothing decisive within
    // the limit is ProtocolDetectionFailed; the caller then closes the connection. When given,
    // `first_byte_at` becomes the instant the first byte was seen.
    static boost::asio::awaitable<utils::Result<core::DetectedProtocol>> detect(
        boost::asio::ip::tcp::socket& stream, std::chrono::milliseconds time_limit = default_time_limit,
        std::chrono::steady_clock::time_point* first_byte_at = nullptr);

    // Classifies peeked bytes; never fails.
    static core::DetectedProtocol analyze_bytes(std::span<const std::uint8_t> bytes);

    // Whether `bytes` could still become an HTTP method prefix: fewer bytes than some method
    // prefix, and all of them its start. More bytes are worth waiting for then.
    static bool needs_more_bytes(std::span<const std::uint8_t> bytes);
};

}  // namespace kestrow::protocols::transparent
