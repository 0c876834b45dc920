#pragma once

#include "kestrow/protocols/engines/http1/header_utils.hpp"
#include "kestrow/protocols/engines/http1/http1_request.hpp"
#include "kestrow/protocols/engines/http1/http1_response.hpp"
#include "kestrow/protocols/engines/http1/stream_io.hpp"
#include "kestrow/protocols/engines/http1/throttled_write.hpp"
#include "kestrow/protocols/engines/http1/write_limiter.hpp"
#include "kestrow/utils/http_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kestrow::protocols::http1 {

namespace detail {
// Why a request head cannot be written safely: a method, target, header name or value that would
// end a line or a field early (CR, LF, NUL; white space in the method or target; a name that is not
// a token). Rules and breakpoint edits can put such text into a record.
std::optional<std::string> unsafe_request_head(const Http1Request& request);
std::optional<std::string> unsafe_response_head(const Http1Response& response,
                                                const std::vector<std::string>& cookies);
// A map entry that is written as Set-Cookie lines rather than as itself.
bool is_set_cookie_entry(std::string_view name) noexcept;
// The request head as it goes to the server: "METHOD target HTTP/1.1", one line per header, blank
// line. Its safety is checked by the caller (unsafe_request_head).
std::string request_head_text(const Http1Request& request);
// The length of request_head_text(request), found without writing it.
std::size_t request_head_bytes(const Http1Request& request) noexcept;
}  // namespace detail

// Writes the head of a request going to the server through the limiter. The request line always
// says HTTP/1.1. The lines are put together first and leave in one write: a write per line would be
// a system call (and over TLS a record) per header. Does not flush.
template <AsyncWriteStream W, WriteLimiter L>
boost::asio::awaitable<utils::Result<void>> write_request_head_with_limiter(W& writer, L& limiter,
                                                                            const Http1Request& request) {
    if (auto unsafe = detail::unsafe_request_head(request)) {
        co_return std::unexpected(utils::HttpError::InvalidHttpRequest(std::move(*unsafe)));
    }
    const auto head = detail::request_head_text(request);
    // A failed write is named after its first line, where a line-by-line writer would have failed.
    auto written = co_await write_bytes_with_limiter(writer, limiter, as_bytes(head), "request line");
    if (!written)
        co_return std::unexpected(std::move(written.error()).during_request_head_write());
    co_return written;
}

// The head of a response going to the client: status line, the header map (Set-Cookie entries
// excepted), one Set-Cookie line per cookie, blank line; an error when it cannot be written safely.
utils::Result<std::string> response_head_text(const Http1Response& response);

// Writes the head of a response going to the client in one write. Does not flush.
template <AsyncWriteStream W, WriteLimiter L>
boost::asio::awaitable<utils::Result<void>> write_response_head_with_limiter(W& writer, L& limiter,
                                                                             const Http1Response& response) {
    auto head = response_head_text(response);
    if (!head)
        co_return std::unexpected(std::move(head.error()));
    co_return co_await write_bytes_with_limiter(writer, limiter, as_bytes(*head), "status line");
}

}  // namespace kestrow::protocols::http1
