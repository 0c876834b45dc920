#include "kestrow/protocols/engines/http1/chunk_size.hpp"

#include "kestrow/protocols/engines/http1/ascii.hpp"
#include "kestrow/utils/parse_int.hpp"

#include <limits>

namespace kestrow::protocols::http1 {

std::expected<ChunkSize, ChunkSizeError> parse_chunk_size_line(std::string_view line) {
    std::string_view text = trim_ascii(line);
    if (const auto semicolon = text.find(';'); semicolon != std::string_view::npos) {
        text = text.substr(0, semicolon);
    }
    auto parsed = utils::parse_integer<std::uint64_t>(text, 16);
    if (!parsed)
        return std::unexpected(ChunkSizeError{std::string(text), std::move(parsed.error())});
    if (*parsed > std::numeric_limits<std::uint64_t>::max() - 2) {
        return std::unexpected(ChunkSizeError{std::string(text), "number too large to fit in target type"});
    }
    return ChunkSize{std::string(text), *parsed};
}

}  // namespace kestrow::protocols::http1
