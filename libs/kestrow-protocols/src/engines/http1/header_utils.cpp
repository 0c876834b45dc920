#include "kestrow/protocols/engines/http1/header_utils.hpp"

#include "kestrow/protocols/engines/http1/ascii.hpp"
#include "kestrow/protocols/engines/http1/header_merge.hpp"

namespace kestrow::protocols::http1 {

void remove_header_case_insensitive(HeaderMap& headers, std::string_view name) {
    headers.remove_ignoring_case(name);
}

void set_header_value(HeaderMap& headers, std::string_view name, std::string value) {
    headers.remove_ignoring_case(name);
    headers.append_absent(std::string(name), std::move(value));
}

void rename_header_case_insensitive(HeaderMap& headers, std::string_view old_name,
                                    std::string_view new_name) {
    std::optional<HeaderField> moved;
    for (const auto& field : headers) {
        if (iequals_ascii(field.name, old_name)) {
            moved = field;
            break;
        }
    }
    if (!moved)
        return;
    headers.erase(moved->name);
    set_header_value(headers, new_name, std::move(moved->value));
}

void sync_body_headers(HeaderMap& headers, std::uint64_t body_length,
                       const std::optional<std::string>& content_type) {
    if (content_type)
        set_header_value(headers, "Content-Type", *content_type);
    set_header_value(headers, "Content-Length", std::to_string(body_length));
}

void insert_header_merge(HeaderMap& headers, std::string name, std::string value) {
    merge_header_field(headers, std::move(name), std::move(value), CookieJoin::Comma);
}

std::vector<HeaderField> hashmap_to_header_entries(const HeaderMap& headers) {
    return {headers.begin(), headers.end()};
}

HeaderMap header_entries_to_hashmap_last_wins(const std::vector<HeaderField>& entries) {
    HeaderMap headers;
    for (const auto& entry : entries) {
        if (trim_ascii(entry.name).empty())
            continue;
        headers.insert(entry.name, entry.value);
    }
    return headers;
}

std::vector<HeaderField> response_headers_to_entries(const Http1Response& response) {
    auto entries = hashmap_to_header_entries(response.headers);
    for (const auto& cookie : response.set_cookies)
        entries.push_back(HeaderField{"Set-Cookie", cookie});
    return entries;
}

std::pair<HeaderMap, std::vector<std::string>> split_response_headers(
    const std::vector<HeaderField>& entries) {
    std::pair<HeaderMap, std::vector<std::string>> out;
    for (const auto& entry : entries) {
        const auto trimmed = trim_ascii(entry.name);
        if (trimmed.empty())
            continue;
        if (iequals_ascii(trimmed, "set-cookie")) {
            out.second.push_back(entry.value);
        } else {
            out.first.insert(entry.name, entry.value);
        }
    }
    return out;
}

std::vector<std::string> collect_response_set_cookies(const Http1Response& response) {
    std::vector<std::string> cookies;
    for (const auto& value : response.set_cookies) {
        const auto trimmed = trim_ascii(value);
        if (!trimmed.empty())
            cookies.emplace_back(trimmed);
    }
    for (const auto& field : response.headers) {
        if (!iequals_ascii(field.name, "set-cookie"))
            continue;
        std::string_view rest = field.value;
        while (true) {
            const auto lf = rest.find('\n');
            auto piece = trim_ascii(rest.substr(0, lf));
            while (!piece.empty() && piece.back() == '\r')
                piece.remove_suffix(1);
            if (!piece.empty())
                cookies.emplace_back(piece);
            if (lf == std::string_view::npos)
                break;
            rest.remove_prefix(lf + 1);
        }
    }
    return cookies;
}

void remove_transfer_encoding_header(HeaderMap& headers) {
    headers.remove_ignoring_case("transfer-encoding");
}

void remove_content_length_header(HeaderMap& headers) {
    headers.remove_ignoring_case("content-length");
}

void remove_body_framing_headers(HeaderMap& headers) {
    remove_transfer_encoding_header(headers);
    remove_content_length_header(headers);
}

void normalize_http1_body_headers(Http1Response& response) {
    auto& headers = response.headers;
    if (response.body) {
        remove_body_framing_headers(headers);
        headers.insert("Content-Length", std::to_string(response.body->size()));
        return;
    }
    if (!headers.contains_ignoring_case("transfer-encoding"))
        return;
    remove_transfer_encoding_header(headers);
    if (!headers.contains_ignoring_case("content-length"))
        headers.insert("Content-Length", "0");
}

}  // namespace kestrow::protocols::http1
