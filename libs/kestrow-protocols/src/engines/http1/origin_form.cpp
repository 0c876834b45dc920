#include "kestrow/protocols/engines/http1/origin_form.hpp"

#include "kestrow/protocols/engines/http1/ascii.hpp"
#include "kestrow/protocols/engines/http1/header_utils.hpp"
#include "kestrow/utils/url.hpp"

#include <algorithm>
#include <optional>

namespace kestrow::protocols::http1::helper {
namespace {

// The value of the first entry named `name` ignoring case, in map order.
std::optional<std::string_view> first_value(const HeaderMap& headers, std::string_view name) {
    return headers.get(name);
}

bool is_websocket_value(std::optional<std::string_view> upgrade) {
    return upgrade && iequals_ascii(*upgrade, "websocket");
}

std::vector<std::string> connection_tokens(std::string_view value) {
    std::vector<std::string> tokens;
    while (true) {
        const auto comma = value.find(',');
        const auto token = trim_ascii(value.substr(0, comma));
        if (!token.empty())
            tokens.push_back(to_ascii_lower(token));
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return tokens;
}

}  // namespace

std::string normalize_uri_to_origin_form(std::string_view uri) {
    if (!uri.starts_with("http://") && !uri.starts_with("https://"))
        return std::string(uri);
    const auto url = utils::Url::parse(uri);
    if (!url)
        return std::string(uri);
    std::string out = url->path().empty() ? std::string("/") : url->path();
    if (url->query()) {
        out += '?';
        out += *url->query();
    }
    return out;
}

std::string request_path_of(std::string_view uri) {
    std::string path = normalize_uri_to_origin_form(uri);
    if (!path.starts_with('/'))
        return {};
    path.resize(std::min(path.find_first_of("?#"), path.size()));
    return path;
}

void remove_proxy_connection_header(HeaderMap& headers) {
    headers.remove_ignoring_case("proxy-connection");
}
void remove_proxy_authenticate_header(HeaderMap& headers) {
    headers.remove_ignoring_case("proxy-authenticate");
}
void remove_proxy_authorization_header(HeaderMap& headers) {
    headers.remove_ignoring_case("proxy-authorization");
}
void remove_keep_alive_header(HeaderMap& headers) {
    headers.remove_ignoring_case("keep-alive");
}
void remove_upgrade_header(HeaderMap& headers) {
    headers.remove_ignoring_case("upgrade");
}
void remove_trailer_header(HeaderMap& headers) {
    headers.remove_ignoring_case("trailer");
}
void remove_te_header(HeaderMap& headers) {
    headers.remove_ignoring_case("te");
}

void remove_listed_headers(HeaderMap& headers, const std::vector<std::string>& lower_case_names) {
    headers.remove_if([&](const HeaderField& field) {
        return std::ranges::any_of(lower_case_names,
                                   [&](const std::string& name) { return iequals_ascii(field.name, name); });
    });
}

bool is_websocket_upgrade_request(const Http1Request& request) {
    const auto connection = first_value(request.headers, "connection");
    if (!connection)
        return false;
    const auto tokens = connection_tokens(*connection);
    if (std::ranges::find(tokens, "upgrade") == tokens.end())
        return false;
    return is_websocket_value(first_value(request.headers, "upgrade"));
}

bool is_websocket_upgrade_response(const Http1Response& response) {
    return response.status == 101 && is_websocket_value(first_value(response.headers, "upgrade"));
}

void sanitize_request_for_origin_upstream(Http1Request& request) {
    auto& headers = request.headers;
    const auto te = first_value(headers, "transfer-encoding");
    const bool keep_transfer_encoding = te && to_ascii_lower(*te).find("chunked") != std::string::npos;

    request.uri = normalize_uri_to_origin_form(request.uri);
    if (request.uri.empty())
        request.uri.push_back('/');

    remove_proxy_connection_header(headers);
    remove_proxy_authenticate_header(headers);
    remove_proxy_authorization_header(headers);

    if (!is_websocket_upgrade_request(request)) {
        if (const auto connection = first_value(headers, "connection")) {
            // A client may not use Connection to strip the fields that frame the message or name
            // its host: the origin would then read the body differently than we relay it.
            auto listed = connection_tokens(*connection);
            std::erase_if(listed, [](const std::string& name) {
                return name == "connection" || name == "content-length" || name == "transfer-encoding" ||
                       name == "host";
            });
            remove_listed_headers(headers, listed);
        }
        remove_keep_alive_header(headers);
        remove_upgrade_header(headers);
        remove_trailer_header(headers);
    }

    if (!keep_transfer_encoding)
        remove_transfer_encoding_header(headers);

    const auto te_value = first_value(headers, "te");
    if (te_value && !iequals_ascii(*te_value, "trailers"))
        remove_te_header(headers);
}

}  // namespace kestrow::protocols::http1::helper
