#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "kestrow/utils/json_codec.hpp"

// The request tool's sending operation: one composed request, straight to the server or through a
// proxy, answered with status, headers, body and timing. Nothing is stored between calls.
namespace kestrow::commands::outgoing {

struct SendRequestParams {
    std::string url;
    std::string method;
    std::map<std::string, std::string> headers;
    std::optional<std::string> body;
    std::optional<std::string> proxy;
    // The body's bytes as Base64, for bodies that are not UTF-8 text; it takes the place of `body`.
    std::optional<std::string> body_base64;
    // How long the whole request may take, in seconds (1 to 600); the usual 30 when absent. A repeat
    // that a breakpoint may hold for longer than that asks for the time it needs.
    std::optional<std::uint32_t> timeout_secs;
};

constexpr auto json_record(std::type_identity<SendRequestParams>) {
    return utils::JsonRecordDesc{"struct SendRequestParams",
                                 utils::required_field("url", &SendRequestParams::url),
                                 utils::required_field("method", &SendRequestParams::method),
                                 utils::required_field("headers", &SendRequestParams::headers),
                                 utils::optional_field("body", &SendRequestParams::body),
                                 utils::optional_field("proxy", &SendRequestParams::proxy),
                                 utils::optional_field("body_base64", &SendRequestParams::body_base64),
                                 utils::optional_field("timeout_secs", &SendRequestParams::timeout_secs)};
}

struct ProxyUrlInfo {
    std::string url;         // as the URL parser writes it, credentials included
    std::string masked_url;  // user name and password replaced by "****"
    std::string scheme;      // http, https, socks5 or socks5h
    bool scheme_added = false;
};

// Checks a proxy URL the user typed; a bare host:port is taken as http.
std::expected<ProxyUrlInfo, std::string> normalize_proxy_url(std::string_view text);

struct SendRequestFailure {
    std::string text;
    bool timed_out = false;  // the caller's time limit passed first
};

// The response as the command answers it (`SendRequestResponse`), or the error text. `limit`, when
// given, bounds the whole operation; passing it abandons the request and its connection.
boost::asio::awaitable<std::expected<utils::Json, SendRequestFailure>> send_request(
    SendRequestParams params, std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace kestrow::commands::outgoing
