#pragma once

#include "kestrow/protocols/engines/http1/bytes.hpp"
#include "kestrow/protocols/engines/http1/chunk_size.hpp"
#include "kestrow/protocols/engines/http1/read_buffer.hpp"
#include "kestrow/protocols/engines/http1/stream_io.hpp"
#include "kestrow/utils/http_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrow::protocols::http1 {

// Most bytes buffered while looking for the end of one line of a body (chunk-size or trailer line).
inline constexpr std::size_t max_body_line_bytes = 8192;

namespace detail {
// Where the first line of `bytes` ends: at its CR LF (`at` its CR), or at a CR or LF that is no part
// of a CR LF (`stray`): a line of a body may end only in CR LF, and a reader that took a lone LF for
// an end would read the body differently from one that does not. Neither while the bytes end
// before the line does (a CR as the last byte may yet be followed by its LF).
struct BodyLineEnd {
    std::size_t at = 0;
    bool stray = false;
};
inline std::optional<BodyLineEnd> find_body_line_end(std::span<const std::uint8_t> bytes) noexcept {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n')
            return BodyLineEnd{i, true};
        if (bytes[i] != '\r')
            continue;
        if (i + 1 == bytes.size())
            return std::nullopt;
        return BodyLineEnd{i, bytes[i + 1] != '\n'};
    }
    return std::nullopt;
}
}  // namespace detail

// Takes one line ending in CR LF (included) from the front of `buffer`, reading the stream into the
// buffer as needed. Only CR LF ends a line: a CR or LF on its own fails at once, and so does a line
// still without its end once 8192 bytes are buffered, with the framing error of `side`.
template <AsyncReadStream S>
boost::asio::awaitable<utils::Result<Bytes>> read_line_bytes(S& reader, ReadBuffer& buffer,
                                                             MessageSide side = MessageSide::Response) {
    for (;;) {
        if (const auto end = detail::find_body_line_end(buffer.data())) {
            if (end->stray) {
                co_return std::unexpected(
                    chunked_framing_error(side, "Chunk line ends in a bare CR or LF instead of CR LF"));
            }
            co_return buffer.take_front(end->at + 2);
        }
        if (buffer.size() >= max_body_line_bytes) {
            co_return std::unexpected(chunked_framing_error(side, "Chunk size line exceeds maximum size"));
        }
        auto space = buffer.prepare(max_body_line_bytes);
        const ReadOutcome outcome = co_await read_some(reader, space);
        buffer.commit(outcome.bytes);
        if (outcome.error)
            co_return std::unexpected(utils::HttpError::from_io(outcome.error));
        if (outcome.bytes == 0) {
            co_return std::unexpected(
                chunked_framing_error(side, "Connection closed before chunked body complete").closed_early());
        }
    }
}

// The peer ended the stream in the middle of a body of known length.
inline utils::HttpError body_closed_early() {
    return utils::HttpError::ConnectionFailed("Connection closed before body complete").closed_early();
}

// Takes exactly `n` bytes: the buffer's first, then reads of at most 8192 bytes. Memory grows only
// as bytes arrive, so a large `n` from a peer costs nothing until the peer sends it.
template <AsyncReadStream S>
boost::asio::awaitable<utils::Result<Bytes>> read_exact_bytes(S& reader, ReadBuffer& buffer,
                                                              std::uint64_t n) {
    Bytes out;
    buffer.move_front_into(out, static_cast<std::size_t>(std::min<std::uint64_t>(n, buffer.size())));
    std::array<std::uint8_t, 8192> scratch{};
    while (out.size() < n) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n - out.size(), scratch.size()));
        const ReadOutcome outcome = co_await read_some(reader, std::span<std::uint8_t>(scratch).first(want));
        if (outcome.error) {
            co_return std::unexpected(utils::HttpError::ConnectionFailed("Failed to read chunk body: " +
                                                                         utils::io_error_text(outcome.error))
                                          .with_cause(utils::HttpError::io_cause_of(outcome.error)));
        }
        if (outcome.bytes == 0) {
            co_return std::unexpected(body_closed_early());
        }
        out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(outcome.bytes));
    }
    co_return out;
}

}  // namespace kestrow::protocols::http1
