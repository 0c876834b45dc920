#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::core {

// The whole answer to a request that names the proxy itself: 117 bytes, then the connection closes.
inline constexpr std::string_view kStatusPageResponse =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n"
    "Content-Length: 18\r\n"
    "\r\n"
    "Kestrow is running";

// How much of a loopback client's first data the status-page check looks at.
inline constexpr std::size_t kStatusPagePeekBytes = 512;

// The request target of the first line (its second whitespace-separated token), if any.
std::optional<std::string> first_line_target(std::string_view request_text);

// The root-certificate download lives on the same port and must reach the engine, not the status
// page: "/ssl", "/ssl?..." or "/ssl/..." anywhere in the target, or a target ending in "/ssl".
bool is_certificate_download_target(std::string_view target);

// The value of the first Host line (name matched case-insensitively), trimmed; none without one.
std::optional<std::string> first_host_header(std::string_view request_text);

// True when the peeked bytes are a request for the proxy itself on `port` that is not a certificate
// download: a full URL naming the proxy, or a path with a Host line naming it. A CONNECT is never
// one. Invalid UTF-8 is tolerated (it only needs to find ASCII markers).
bool wants_status_page(std::string_view peeked, std::uint16_t port);

}  // namespace kestrow::core
