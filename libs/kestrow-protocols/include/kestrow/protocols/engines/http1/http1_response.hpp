#pragma once

#include "kestrow/protocols/engines/http1/bytes.hpp"
#include "kestrow/protocols/engines/http1/header_map.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::protocols::http1 {

// One HTTP/1 response as the proxy holds it. Set-Cookie fields are kept apart in `set_cookies`,
// in arrival order, never merged (a merged Set-Cookie value cannot be split back safely).
struct Http1Response {
    std::uint16_t status = 200;
    // Minor version of the status line: 0 for HTTP/1.0, 1 for HTTP/1.1.
    std::uint8_t version = 1;
    std::string reason;
    HeaderMap headers;
    // Absent when the response has no body or only its head was read.
    std::optional<Bytes> body;
    std::vector<std::string> set_cookies;
    // The head ended its message on an HTTP/2 stream and named no length: the "Content-Length: 0" it
    // holds frames it here only, and an HTTP/2 peer gets the head without it.
    bool length_added_for_framing = false;
    // The head came on an HTTP/2 stream without a length, a body following: the
    // "Transfer-Encoding: chunked" it holds frames it here only; the origin sent no such field.
    bool chunked_added_for_framing = false;
    // The fields that came after the body of a response held whole from a stream that hands them
    // over (an HTTP/2 answer's trailers); they go after the body to a client that can take them.
    std::vector<HeaderField> trailers;

    bool is_http11() const noexcept { return version != 0; }

    std::optional<std::string_view> get_header(std::string_view name) const noexcept {
        return headers.get(name);
    }
    bool is_chunked() const;
    std::optional<std::uint64_t> content_length() const;
    bool is_keep_alive() const;
    // Whether a body follows the head on the wire (RFC 9112 section 6.3): never for a response to
    // HEAD, for 1xx, 204 and 304, or for a 2xx answer to CONNECT; otherwise always, a response
    // without Content-Length or chunked coding being delimited by the end of the connection.
    bool has_body(std::string_view request_method = {}) const;

    friend bool operator==(const Http1Response&, const Http1Response&) = default;
};

}  // namespace kestrow::protocols::http1
