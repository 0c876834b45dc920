#pragma once

#include "kestrow/protocols/engines/http1/bytes.hpp"
#include "kestrow/protocols/engines/http1/header_map.hpp"
#include "kestrow/utils/http_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::protocols::http1 {

// Which message a body belongs to: its framing errors are reported in the words of that side, so a
// client's broken chunk is a bad request, not a bad response.
enum class MessageSide : std::uint8_t { Request, Response };

// The framing error of a body on `side`: InvalidHttpRequest or InvalidHttpResponse with `text`.
utils::HttpError chunked_framing_error(MessageSide side, std::string text);

// A parsed chunk-size line.
struct ChunkSize {
    // The size text: the line up to its first ";". Error messages quote it.
    std::string text;
    std::uint64_t size = 0;
};

struct ChunkSizeError {
    std::string text;
    // What is wrong, e.g. "invalid digit found in string".
    std::string reason;
};

// Judges the content of a chunk-size line (without its CR LF) as the HTTP/1.1 grammar has it:
// one or more hexadecimal digits, nothing before them, then only chunk extensions
// (";" name ["=" value], the name a token, the value a token or a quoted string, no white space).
// A sign, a "0x", white space or a stray CR or LF is refused. A size so large that the data and its
// closing CR LF could not be counted in 64 bits is refused as too large. The relay and the strict
// reader both judge chunk lines here, so what one lets through the other accepts.
std::expected<ChunkSize, ChunkSizeError> parse_chunk_size_line(std::string_view line);
std::expected<ChunkSize, ChunkSizeError> parse_chunk_size_line(std::span<const std::uint8_t> line);

// Whether the content of a trailer line (without its CR LF) is a header field: a token name,
// directly followed by ":", then a value of visible characters, blanks and tabs (valid UTF-8).
bool is_trailer_field_line(std::string_view line);
bool is_trailer_field_line(std::span<const std::uint8_t> line);

// The field of a trailer line (without its CR LF) that is_trailer_field_line accepts: the name up to
// the colon, the value without the blanks around it.
HeaderField trailer_field(std::string_view line);

// The most a chunk adds to its data: a size line of up to 16 hexadecimal digits and CR LF, and the
// CR LF after the data.
inline constexpr std::size_t kChunkFramingBytes = 16 + 2 + 2;
// Appends `data` to `out` as one chunk of a chunked body: its size line, the data and CR LF.
void append_chunk(Bytes& out, std::span<const std::uint8_t> data);
// Appends the last chunk of a chunked body to `out`: the zero size line, `trailers` and the closing
// empty line.
void append_last_chunk(Bytes& out, const std::vector<HeaderField>& trailers);

}  // namespace kestrow::protocols::http1
