#include "kestrow/protocols/engines/http1/message_framing.hpp"

#include "kestrow/protocols/engines/http1/ascii.hpp"
#include "kestrow/protocols/engines/http1/bytes.hpp"

#include <limits>
#include <string>
#include <vector>

namespace kestrow::protocols::http1 {
namespace {

// The codings of every Transfer-Encoding field, lower-cased, in order.
std::vector<std::string> transfer_codings(std::span<const HeaderSlot> fields) {
    std::vector<std::string> codings;
    for (const auto& field : fields) {
        if (!iequals_ascii(field.name, "transfer-encoding"))
            continue;
        std::string_view rest = as_text(field.value);
        while (true) {
            const auto comma = rest.find(',');
            const auto piece = trim_ascii(rest.substr(0, comma));
            if (!piece.empty())
                codings.push_back(to_ascii_lower(piece));
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return codings;
}

bool has_transfer_encoding(std::span<const HeaderSlot> fields) {
    for (const auto& field : fields) {
        if (iequals_ascii(field.name, "transfer-encoding"))
            return true;
    }
    return false;
}

constexpr bool all_digits(std::string_view text) noexcept {
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Content-Length fields must each be a plain decimal number and all say the same.
std::optional<std::string_view> check_content_lengths(std::span<const HeaderSlot> fields) {
    std::optional<std::uint64_t> seen;
    for (const auto& field : fields) {
        if (!iequals_ascii(field.name, "content-length"))
            continue;
        const auto text = as_text(field.value);
        const auto value = all_digits(text) ? parse_content_length_value(text) : std::nullopt;
        if (!value)
            return "Invalid Content-Length value";
        if (seen && *seen != *value)
            return "Conflicting Content-Length values";
        seen = value;
    }
    return std::nullopt;
}

bool has_content_length(std::span<const HeaderSlot> fields) {
    for (const auto& field : fields) {
        if (iequals_ascii(field.name, "content-length"))
            return true;
    }
    return false;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length_value(std::string_view value) noexcept {
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    if (value.empty())
        return std::nullopt;
    std::uint64_t result = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (result > (max - digit) / 10)
            return std::nullopt;
        result = result * 10 + digit;
    }
    return result;
}

bool headers_say_chunked(const HeaderMap& headers) {
    for (const auto& field : headers) {
        if (iequals_ascii(field.name, "transfer-encoding") &&
            to_ascii_lower(field.value).find("chunked") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::optional<std::uint64_t> headers_content_length(const HeaderMap& headers) {
    const auto value = headers.get("content-length");
    if (!value)
        return std::nullopt;
    return parse_content_length_value(*value);
}

bool headers_keep_alive(const HeaderMap& headers, bool http11) {
    const auto connection = headers.get("connection");
    if (!connection)
        return http11;
    const auto lowered = to_ascii_lower(*connection);
    if (lowered.find("close") != std::string::npos)
        return false;
    if (lowered.find("keep-alive") != std::string::npos)
        return true;
    return http11;
}

BodyFraming request_body_framing(const Http1Request& request) {
    if (request.is_chunked())
        return {BodyMode::Chunked, 0};
    if (const auto length = request.content_length())
        return {BodyMode::ContentLength, *length};
    return {BodyMode::None, 0};
}

BodyFraming response_body_framing(const Http1Response& response, std::string_view request_method) {
    if (!response.has_body(request_method))
        return {BodyMode::None, 0};
    if (response.is_chunked())
        return {BodyMode::Chunked, 0};
    if (const auto length = response.content_length())
        return {BodyMode::ContentLength, *length};
    return {BodyMode::UntilClose, 0};
}

std::optional<std::string_view> check_request_framing(std::span<const HeaderSlot> fields) {
    if (has_transfer_encoding(fields)) {
        if (has_content_length(fields))
            return "Both Transfer-Encoding and Content-Length present";
        const auto codings = transfer_codings(fields);
        std::size_t chunked = 0;
        for (const auto& coding : codings)
            chunked += coding == "chunked" ? 1 : 0;
        // A request body without chunked as its final coding has no length a server can find.
        if (codings.empty() || codings.back() != "chunked" || chunked != 1) {
            return "Transfer-Encoding must end with chunked";
        }
        return std::nullopt;
    }
    return check_content_lengths(fields);
}

ResponseFramingCheck check_response_framing(std::span<const HeaderSlot> fields) {
    if (has_transfer_encoding(fields))
        return {std::nullopt, has_content_length(fields)};
    return {check_content_lengths(fields), false};
}

}  // namespace kestrow::protocols::http1
