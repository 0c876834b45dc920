#include "kestrow/protocols/engines/http1/head_writer.hpp"

#include "kestrow/protocols/engines/http1/ascii.hpp"

#include <fmt/format.h>

namespace kestrow::protocols::http1::detail {
namespace {

constexpr bool breaks_line(char c) noexcept {
    return c == '\r' || c == '\n' || c == '\0';
}

bool has_line_break(std::string_view text) noexcept {
    return std::ranges::any_of(text, breaks_line);
}

bool breaks_start_line(std::string_view text) noexcept {
    return std::ranges::any_of(text, [](char c) { return breaks_line(c) || c == ' ' || c == '\t'; });
}

std::optional<std::string> unsafe_fields(const HeaderMap& headers, bool skip_set_cookie) {
    for (const auto& field : headers) {
        if (skip_set_cookie && is_set_cookie_entry(field.name))
            continue;
        if (has_line_break(field.name))
            return std::string("Refusing to write a header name containing CR, LF or NUL");
        if (has_line_break(field.value)) {
            return fmt::format("Refusing to write header '{}': value contains CR, LF or NUL", field.name);
        }
    }
    return std::nullopt;
}

// Head texts are appended piece by piece into room reserved for all of them: formatting each line
// through a format string cost more than everything else in writing the head.
void append_head_field(std::string& head, std::string_view name, std::string_view value) {
    head.append(name);
    head.append(": ");
    head.append(value);
    head.append("\r\n");
}

std::size_t head_fields_bytes(const HeaderMap& headers) noexcept {
    std::size_t bytes = 0;
    for (const auto& field : headers)
        bytes += field.name.size() + field.value.size() + 4;
    return bytes;
}

}  // namespace

std::size_t request_head_bytes(const Http1Request& request) noexcept {
    return request.method.size() + request.uri.size() + 11 + head_fields_bytes(request.headers) + 2;
}

std::string request_head_text(const Http1Request& request) {
    std::string head;
    head.reserve(request_head_bytes(request));
    head.append(request.method);
    head.push_back(' ');
    head.append(request.uri);
    head.append(" HTTP/1.1\r\n");
    for (const auto& field : request.headers)
        append_head_field(head, field.name, field.value);
    head.append("\r\n");
    return head;
}

bool is_set_cookie_entry(std::string_view name) noexcept {
    return iequals_ascii(name, "set-cookie");
}

std::optional<std::string> unsafe_request_head(const Http1Request& request) {
    if (request.method.empty() || breaks_start_line(request.method)) {
        return std::string(
            "Refusing to write a request method that is empty or contains white space, CR, LF or NUL");
    }
    if (request.uri.empty() || breaks_start_line(request.uri)) {
        return std::string(
            "Refusing to write a request target that is empty or contains white space, CR, LF or NUL");
    }
    return unsafe_fields(request.headers, false);
}

std::optional<std::string> unsafe_response_head(const Http1Response& response,
                                                const std::vector<std::string>& cookies) {
    if (has_line_break(response.reason)) {
        return std::string("Refusing to write a reason phrase containing CR, LF or NUL");
    }
    if (auto unsafe = unsafe_fields(response.headers, true))
        return unsafe;
    for (const auto& cookie : cookies) {
        if (has_line_break(cookie))
            return std::string("Refusing to write a Set-Cookie value containing CR, LF or NUL");
    }
    return std::nullopt;
}

}  // namespace kestrow::protocols::http1::detail

namespace kestrow::protocols::http1 {

utils::Result<std::string> response_head_text(const Http1Response& response) {
    const auto cookies = http1::collect_response_set_cookies(response);
    if (auto unsafe = detail::unsafe_response_head(response, cookies)) {
        return std::unexpected(utils::HttpError::InvalidHttpResponse(std::move(*unsafe)));
    }
    const fmt::format_int status(response.status);
    // Set-Cookie entries of the map are counted too: reserving a little more costs nothing.
    std::size_t bytes =
        9 + status.size() + 1 + response.reason.size() + 2 + detail::head_fields_bytes(response.headers) + 2;
    for (const auto& cookie : cookies)
        bytes += 14 + cookie.size();
    std::string head;
    head.reserve(bytes);
    head.append(response.version == 0 ? "HTTP/1.0 " : "HTTP/1.1 ");
    head.append(status.data(), status.size());
    head.push_back(' ');
    head.append(response.reason);
    head.append("\r\n");
    for (const auto& field : response.headers) {
        if (detail::is_set_cookie_entry(field.name))
            continue;
        detail::append_head_field(head, field.name, field.value);
    }
    for (const auto& cookie : cookies)
        detail::append_head_field(head, "Set-Cookie", cookie);
    head.append("\r\n");
    return head;
}

}  // namespace kestrow::protocols::http1
