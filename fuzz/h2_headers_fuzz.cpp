// Header fields moved between HTTP/2 and HTTP/1.1: whatever comes in on one side, what goes out on
// the other carries no CR, LF or NUL, no name that is not a token, and (towards HTTP/2) only
// lower-case names that are not connection-specific.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engines/http2/h2_header_fields.hpp"
#include "kestrow/protocols/engines/http1/ascii.hpp"
#include "kestrow/protocols/engines/http1/chunk_size.hpp"
#include "kestrow/protocols/engines/http2/stream_heads.hpp"

namespace http1 = kestrow::protocols::http1;
namespace http2 = kestrow::protocols::http2;

namespace {

// The input as fields: a length byte and that many bytes of name, then the same for the value.
http2::HeaderList fields_from_bytes(const std::uint8_t* data, std::size_t size) {
    http2::HeaderList fields;
    std::size_t at = 0;
    const auto take = [&](std::string& out) {
        if (at >= size)
            return false;
        const std::size_t length = data[at++];
        const std::size_t available = std::min(length, size - at);
        out.assign(reinterpret_cast<const char*>(data + at), available);
        at += available;
        return true;
    };
    while (at < size) {
        http2::HeaderField field;
        if (!take(field.name))
            break;
        take(field.value);
        fields.push_back(std::move(field));
    }
    return fields;
}

bool has_line_break_or_nul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_token(std::string_view name) {
    if (name.empty())
        return false;
    for (const char c : name) {
        if (!http1::is_token_byte(static_cast<std::uint8_t>(c)))
            return false;
    }
    return true;
}

void check_http1_side(std::string_view name, std::string_view value) {
    if (!is_token(name) || has_line_break_or_nul(value))
        __builtin_trap();
}

void check_http2_side(const http2::HeaderList& fields) {
    for (const auto& field : fields) {
        if (!is_token(field.name) || has_line_break_or_nul(field.value))
            __builtin_trap();
        for (const char c : field.name) {
            if (c >= 'A' && c <= 'Z')
                __builtin_trap();
        }
        if (http2::h2_connection_specific_field(field.name, field.value))
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto received = fields_from_bytes(data, size);

    // Towards HTTP/1.1.
    const auto as_http1 = http2::http1_fields_from_h2(received);
    for (const auto& field : as_http1.headers)
        check_http1_side(field.name, field.value);
    for (const auto& cookie : as_http1.set_cookies) {
        if (has_line_break_or_nul(cookie))
            __builtin_trap();
    }
    // The trailers as the last chunk of a chunked body: "0" CR LF, a line each, and CR LF.
    http1::Bytes last_chunk;
    http1::append_last_chunk(last_chunk, http2::http1_trailer_fields(received));
    const std::string_view last_text(reinterpret_cast<const char*>(last_chunk.data()), last_chunk.size());
    if (!last_text.starts_with("0\r\n") || !last_text.ends_with("\r\n"))
        __builtin_trap();
    for (std::string_view rest = last_text.substr(3, last_text.size() - 5); !rest.empty();) {
        const auto end = rest.find("\r\n");
        if (end == std::string_view::npos)
            __builtin_trap();  // every line ends in CR LF
        const auto line = rest.substr(0, end);
        if (has_line_break_or_nul(line))
            __builtin_trap();
        rest.remove_prefix(end + 2);
    }

    // Back towards HTTP/2, and the block that goes out for each kind of head.
    check_http2_side(http2::h2_fields_from_http1(as_http1.headers, as_http1.set_cookies));
    http1::HeaderMap raw;
    for (const auto& field : received)
        raw.insert(field.name, field.value);
    check_http2_side(http2::h2_fields_from_http1(raw));
    check_http2_side(http2::H2OutgoingBlock::trailers(received).fields());
    http2::ResponseHead response;
    response.headers = received;
    const auto block = http2::H2OutgoingBlock::response(response);
    if (block.size() != block.fields().size())
        __builtin_trap();
    return 0;
}
