#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrow::protocols::http1 {

// A parsed chunk-size line.
struct ChunkSize {
    // The size text as judged: the line trimmed and cut at the first ";" (chunk extensions are
    // ignored). Error messages quote it.
    std::string text;
    std::uint64_t size = 0;
};

struct ChunkSizeError {
    std::string text;
    // The number parser's description, e.g. "invalid digit found in string".
    std::string reason;
};

// Parses the content of a chunk-size line (without its CR LF): white space trimmed at both ends,
// anything from the first ";" on dropped, the rest read as hexadecimal with an optional leading "+".
// A size so large that the data and its closing CR LF could not be counted in 64 bits is refused
// as too large.
std::expected<ChunkSize, ChunkSizeError> parse_chunk_size_line(std::string_view line);

}  // namespace kestrow::protocols::http1
