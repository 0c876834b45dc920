#include "kestrow/protocols/engines/http1/body_relay.hpp"

#include "kestrow/utils/utf8.hpp"

namespace kestrow::protocols::http1::detail {

namespace {
std::span<const std::uint8_t> chunk_line_content(std::span<const std::uint8_t> line) {
    return line.size() >= 2 ? line.first(line.size() - 2) : line;
}
}  // namespace

utils::Result<std::uint64_t> relay_chunk_size(std::span<const std::uint8_t> line, MessageSide side) {
    auto size = parse_chunk_size_line(chunk_line_content(line));
    if (!size) {
        return std::unexpected(chunked_framing_error(
            side,
            "Invalid chunk size '" + utils::utf8_lossy(size.error().text) + "': " + size.error().reason));
    }
    return size->size;
}

utils::Result<void> relay_trailer_line(std::span<const std::uint8_t> line, MessageSide side) {
    const auto content = chunk_line_content(line);
    if (content.empty() || is_trailer_field_line(content))
        return {};
    return std::unexpected(chunked_framing_error(side, "Invalid chunk trailer line"));
}

}  // namespace kestrow::protocols::http1::detail
