#pragma once

#include "kestrow/protocols/engines/http1/header_utils.hpp"
#include "kestrow/protocols/engines/http1/http1_request.hpp"
#include "kestrow/protocols/engines/http1/http1_response.hpp"
#include "kestrow/protocols/engines/http1/stream_io.hpp"
#include "kestrow/protocols/engines/http1/throttled_write.hpp"
#include "kestrow/protocols/engines/http1/write_limiter.hpp"
#include "kestrow/utils/http_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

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
}  // namespace detail

// Writes the head of a request going to the server, line by line through the limiter. The request
// line always says HTTP/1.1. Does not flush.
template <AsyncWriteStream W, WriteLimiter L>
boost::asio::awaitable<utils::Result<void>> write_request_head_with_limiter(W& writer, L& limiter,
                                                                            const Http1Request& request) {
    if (auto unsafe = detail::unsafe_request_head(request)) {
        co_return std::unexpected(utils::HttpError::InvalidHttpRequest(std::move(*unsafe)));
    }
    const std::string request_line = fmt::format("{} {} HTTP/1.1\r\n", request.method, request.uri);
    if (auto r = co_await write_bytes_with_limiter(writer, limiter, as_bytes(request_line), "request line");
        !r) {
        co_return r;
    }
    for (const auto& field : request.headers) {
        const std::string line = fmt::format("{}: {}\r\n", field.name, field.value);
        if (auto r = co_await write_bytes_with_limiter(writer, limiter, as_bytes(line), "header"); !r)
            co_return r;
    }
    co_return co_await write_bytes_with_limiter(writer, limiter, as_bytes("\r\n"), "header terminator");
}

// Writes the head of a response going to the client: status line, the header map (Set-Cookie
// entries excepted), one Set-Cookie line per cookie, blank line. Does not flush.
template <AsyncWriteStream W, WriteLimiter L>
boost::asio::awaitable<utils::Result<void>> write_response_head_with_limiter(W& writer, L& limiter,
                                                                             const Http1Response& response) {
    const auto cookies = helper::collect_response_set_cookies(response);
    if (auto unsafe = detail::unsafe_response_head(response, cookies)) {
        co_return std::unexpected(utils::HttpError::InvalidHttpResponse(std::move(*unsafe)));
    }
    const std::string status_line = fmt::format(
        "{} {} {}\r\n", response.version == 0 ? "HTTP/1.0" : "HTTP/1.1", response.status, response.reason);
    if (auto r = co_await write_bytes_with_limiter(writer, limiter, as_bytes(status_line), "status line");
        !r) {
        co_return r;
    }
    for (const auto& field : response.headers) {
        if (detail::is_set_cookie_entry(field.name))
            continue;
        const std::string line = fmt::format("{}: {}\r\n", field.name, field.value);
        if (auto r = co_await write_bytes_with_limiter(writer, limiter, as_bytes(line), "header"); !r)
            co_return r;
    }
    for (const auto& cookie : cookies) {
        const std::string line = fmt::format("Set-Cookie: {}\r\n", cookie);
        if (auto r = co_await write_bytes_with_limiter(writer, limiter, as_bytes(line), "header"); !r)
            co_return r;
    }
    co_return co_await write_bytes_with_limiter(writer, limiter, as_bytes("\r\n"), "header terminator");
}

}  // namespace kestrow::protocols::http1
