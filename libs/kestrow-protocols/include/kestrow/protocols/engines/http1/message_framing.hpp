#pragma once

#include "kestrow/protocols/engines/http1/head_tokenizer.hpp"
#include "kestrow/protocols/engines/http1/header_map.hpp"
#include "kestrow/protocols/engines/http1/http1_request.hpp"
#include "kestrow/protocols/engines/http1/http1_response.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kestrow::protocols::http1 {

// How the body of a message is delimited on the wire.
enum class BodyMode : std::uint8_t {
    None,           // no body follows the head
    ContentLength,  // exactly `length` bytes
    Chunked,        // chunked transfer coding
    UntilClose,     // everything up to the end of the connection (responses only)
};

struct BodyFraming {
    BodyMode mode = BodyMode::None;
    std::uint64_t length = 0;

    friend bool operator==(const BodyFraming&, const BodyFraming&) = default;
};

// A Content-Length value: decimal digits with an optional leading "+", nothing else (no white
// space), within 64 bits.
std::optional<std::uint64_t> parse_content_length_value(std::string_view value) noexcept;

// Whether a Transfer-Encoding field names chunked. Every Transfer-Encoding entry counts (names that
// differ only in case are separate entries), so no spelling trick hides the coding.
bool headers_say_chunked(const HeaderMap& headers);

// The Content-Length of the first entry named content-length ignoring case, parsed as above.
std::optional<std::uint64_t> headers_content_length(const HeaderMap& headers);

// Keep-alive from the Connection field and the minor version.
bool headers_keep_alive(const HeaderMap& headers, bool http11);

// Request body framing: chunked, else a Content-Length, else none.
BodyFraming request_body_framing(const Http1Request& request);

// Response body framing (RFC 9112 section 6.3); `request_method` is the method of the request the
// response answers, empty when unknown.
BodyFraming response_body_framing(const Http1Response& response, std::string_view request_method = {});

// Checks the framing fields of a request head as received, before anything is forwarded. A request
// whose length could be read two ways is refused (request smuggling): Transfer-Encoding together
// with Content-Length, a Transfer-Encoding whose last coding is not chunked, a Content-Length that
// is not a plain number, or Content-Length fields that disagree. Returns the reason, if any.
std::optional<std::string_view> check_request_framing(std::span<const HeaderSlot> fields);

struct ResponseFramingCheck {
    // Why the response cannot be framed safely, if it cannot.
    std::optional<std::string_view> error;
    // Transfer-Encoding and Content-Length both arrived: the coding wins and the length must be
    // dropped before the response is passed on, so that one framing field leaves the proxy.
    bool drop_content_length = false;
};

// Checks the framing fields of a response head as received: Content-Length fields must be plain
// numbers that agree (unless a Transfer-Encoding overrides them).
ResponseFramingCheck check_response_framing(std::span<const HeaderSlot> fields);

}  // namespace kestrow::protocols::http1
