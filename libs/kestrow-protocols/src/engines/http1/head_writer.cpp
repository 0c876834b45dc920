#include "kestrow/protocols/engines/http1/head_writer.hpp"

#include "kestrow/protocols/engines/http1/ascii.hpp"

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

}  // namespace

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
