#include "kestrow/protocols/engines/http1/body_relay.hpp"

#include "kestrow/utils/utf8.hpp"

namespace kestrow::protocols::http1::detail {

utils::Result<std::uint64_t> relay_chunk_size(std::span<const std::uint8_t> line) {
    const auto content = line.size() >= 2 ? line.first(line.size() - 2) : line;
    auto size = parse_chunk_size_line(utils::utf8_lossy(content));
    if (!size) {
        return std::unexpected(utils::HttpError::InvalidHttpResponse(
            "Invalid chunk size '" + size.error().text + "': " + size.error().reason));
    }
    return size->size;
}

}  // namespace kestrow::protocols::http1::detail
