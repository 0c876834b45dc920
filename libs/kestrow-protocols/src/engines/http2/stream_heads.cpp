#include "kestrow/protocols/engines/http2/stream_heads.hpp"

#include "engines/http2/h2_header_fields.hpp"
#include "kestrow/protocols/engines/http1/ascii.hpp"
#include "kestrow/protocols/engines/http1/chunk_size.hpp"
#include "kestrow/protocols/engines/http1/header_merge.hpp"
#include "kestrow/protocols/engines/http1/header_utils.hpp"
#include "kestrow/protocols/engines/http1/message_framing.hpp"
#include "kestrow/protocols/engines/http2/stream_channels.hpp"
#include "kestrow/protocols/engines/shared/origin_form.hpp"
#include "kestrow/utils/http_reason.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace kestrow::protocols::http2 {

namespace {

bool stream_heads_name_ok(std::string_view name) noexcept {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return http1::is_token_byte(static_cast<std::uint8_t>(c));
    });
}

bool stream_heads_value_ok(std::string_view value) noexcept {
    return std::ranges::all_of(
        value, [](char c) { return http1::is_field_value_byte(static_cast<std::uint8_t>(c)); });
}

std::string_view stream_heads_trim_blanks(std::string_view value) noexcept {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return value;
}

// The lower-case names a Connection field lists: they belong to the HTTP/1 hop too.
std::vector<std::string> stream_heads_connection_listed(const http1::HeaderMap& headers) {
    std::vector<std::string> names;
    for (const auto& field : headers) {
        if (!http1::iequals_ascii(field.name, "connection"))
            continue;
        std::string_view rest = field.value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const auto item = http1::trim_ascii(rest.substr(0, comma));
            if (!item.empty())
                names.push_back(http1::to_ascii_lower(item));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return names;
}

// The authority of an absolute-form target ("http://user@host:port/path" gives "host:port").
std::string stream_heads_absolute_authority(std::string_view target) {
    const auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos)
        return {};
    auto rest = target.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    return std::string(rest);
}

bool stream_heads_body_may_follow(std::uint16_t status, std::string_view request_method) {
    return !(http1::iequals_ascii(request_method, "HEAD") || (status >= 100 && status < 200) ||
             status == 204 || status == 304);
}

}  // namespace

HeaderList h2_fields_from_http1(const http1::HeaderMap& headers, std::span<const std::string> set_cookies) {
    const auto nominated = stream_heads_connection_listed(headers);
    HeaderList fields;
    fields.reserve(headers.size() + set_cookies.size());
    for (const auto& field : headers) {
        std::string name = http1::to_ascii_lower(http1::trim_ascii(field.name));
        if (!stream_heads_name_ok(name) || name == "host" || name == "set-cookie" ||
            std::ranges::find(nominated, name) != nominated.end())
            continue;
        const auto value = stream_heads_trim_blanks(field.value);
        if (!stream_heads_value_ok(value) || h2_connection_specific_field(name, value))
            continue;
        // The one te value HTTP/2 allows, spelled as it wants it.
        fields.push_back({name, name == "te" ? std::string("trailers") : std::string(value)});
    }
    for (const auto& cookie : set_cookies) {
        const auto value = stream_heads_trim_blanks(cookie);
        if (stream_heads_value_ok(value))
            fields.push_back({"set-cookie", std::string(value)});
    }
    return fields;
}

Http1Fields http1_fields_from_h2(const HeaderList& fields) {
    Http1Fields out;
    for (const auto& field : fields) {
        if (field.name.starts_with(':'))
            continue;
        std::string name = http1::to_ascii_lower(field.name);
        if (!stream_heads_name_ok(name) || !stream_heads_value_ok(field.value) ||
            h2_connection_specific_field(name, field.value))
            continue;
        if (name == "set-cookie") {
            out.set_cookies.push_back(field.value);
            continue;
        }
        http1::merge_header_field(out.headers, std::move(name), field.value, http1::CookieJoin::Semicolon);
    }
    return out;
}

http1::Http1Request http1_request_from(const RequestHead& head) {
    http1::Http1Request request;
    request.method = head.method;
    request.uri =
        head.path.empty() ? (http1::iequals_ascii(head.method, "CONNECT") ? head.authority : "/") : head.path;
    request.version = 1;
    auto converted = http1_fields_from_h2(head.headers);
    // The authority names the host the request goes to: a host field that says otherwise must not
    // be what rules see.
    if (!head.authority.empty()) {
        converted.headers.remove_ignoring_case("host");
        request.headers.insert("host", head.authority);
    } else if (auto host = converted.headers.get("host")) {
        request.headers.insert("host", std::string(*host));
        converted.headers.remove_ignoring_case("host");
    }
    // An extended CONNECT asks for the resource of its path in another protocol: the stage must see
    // which one.
    if (!head.protocol.empty() && stream_heads_value_ok(head.protocol))
        request.headers.insert(std::string(shared::extended_connect_protocol_field), head.protocol);
    for (auto& field : converted.headers)
        request.headers.insert(std::move(field.name), std::move(field.value));

    const auto length = http1::headers_content_length(request.headers);
    if (head.end_stream) {
        if (length.value_or(0) != 0)
            request.headers.remove_ignoring_case("content-length");
    } else if (!length) {
        request.headers.remove_ignoring_case("content-length");
        request.headers.insert("transfer-encoding", "chunked");
    }
    return request;
}

utils::Result<RequestHead> h2_request_from_http1(const http1::Http1Request& request, std::string scheme) {
    if (http1::iequals_ascii(request.method, "CONNECT"))
        return std::unexpected(
            utils::HttpError::InvalidHttpRequest("CONNECT cannot be sent on an HTTP/2 stream"));
    RequestHead head;
    head.method = request.method;
    head.scheme = std::move(scheme);
    if (auto host = request.get_header("host"))
        head.authority = std::string(http1::trim_ascii(*host));
    else
        head.authority = stream_heads_absolute_authority(request.uri);
    if (head.authority.empty() || !stream_heads_value_ok(head.authority))
        return std::unexpected(utils::HttpError::InvalidHttpRequest("Request has no usable host"));
    head.path = request.uri.starts_with('/') || request.uri == "*"
                    ? request.uri
                    : shared::normalize_uri_to_origin_form(request.uri);
    if (!head.path.starts_with('/') && head.path != "*")
        return std::unexpected(
            utils::HttpError::InvalidHttpRequest(fmt::format("Invalid request target: {}", request.uri)));
    head.headers = h2_fields_from_http1(request.headers);
    return head;
}

http1::Http1Response http1_response_from_h2(const ResponseHead& head, std::string_view request_method) {
    http1::Http1Response response;
    response.status = head.status;
    response.version = 1;
    response.reason = std::string(utils::registered_reason_phrase(head.status));
    auto converted = http1_fields_from_h2(head.headers);
    response.headers = std::move(converted.headers);
    response.set_cookies = std::move(converted.set_cookies);
    if (!stream_heads_body_may_follow(head.status, request_method))
        return response;
    if (http1::headers_content_length(response.headers))
        return response;
    response.headers.remove_ignoring_case("content-length");
    if (head.end_stream) {
        response.headers.insert("content-length", "0");
        response.length_added_for_framing = true;
    } else {
        response.headers.insert("transfer-encoding", "chunked");
        response.chunked_added_for_framing = true;
    }
    return response;
}

ResponseHead h2_response_from_http1(const http1::Http1Response& response) {
    ResponseHead head;
    head.status = response.status;
    // Set-Cookie fields a rule added to the map count as well as those that came apart.
    head.headers = h2_fields_from_http1(response.headers, http1::collect_response_set_cookies(response));
    if (response.length_added_for_framing && response.content_length() == 0)
        std::erase_if(head.headers, [](const auto& field) { return field.name == "content-length"; });
    return head;
}

HeaderList h2_trailers_from_http1(const std::vector<http1::HeaderField>& trailers) {
    http1::HeaderMap merged;
    for (const auto& field : trailers)
        http1::merge_header_field(merged, field.name, field.value, http1::CookieJoin::Comma);
    return h2_fields_from_http1(merged);
}

std::vector<http1::HeaderField> http1_trailer_fields(const HeaderList& trailers) {
    std::vector<http1::HeaderField> fields;
    for (const auto& field : trailers) {
        if (field.name.starts_with(':') || !stream_heads_name_ok(field.name) ||
            !stream_heads_value_ok(field.value) || h2_connection_specific_field(field.name, field.value))
            continue;
        fields.push_back({field.name, field.value});
    }
    return fields;
}

}  // namespace kestrow::protocols::http2

namespace kestrow::protocols::http2 {

bool append_http1_body_piece(std::vector<std::uint8_t>& out, std::optional<std::vector<std::uint8_t>>&& piece,
                             bool chunked, const HeaderList& trailers) {
    if (piece) {
        if (piece->empty())
            return false;
        if (!chunked && out.empty()) {
            out = std::move(*piece);
            return false;
        }
        if (chunked)
            http1::append_chunk(out, *piece);
        else
            out.insert(out.end(), piece->begin(), piece->end());
        return false;
    }
    if (chunked)
        http1::append_last_chunk(out, http1_trailer_fields(trailers));
    return true;
}

}  // namespace kestrow::protocols::http2
