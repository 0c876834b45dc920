#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>

#include "interface/access_token.hpp"

namespace kestrow::host::interface {

// Where the interface server listens: always the loopback address.
struct ServerAddress {
    std::uint16_t port{0};

    // "127.0.0.1:<port>": the only value a request's Host header may carry.
    std::string authority() const;
    // "http://127.0.0.1:<port>": the only value a request's Origin header may carry when present.
    std::string origin() const;
};

// Names under which a client hands over the token.
inline constexpr std::string_view kTokenHeader = "X-Kestrow-Token";
inline constexpr std::string_view kTokenCookie = "kestrow_token";
inline constexpr std::string_view kTokenQuery = "token";

struct AccessDecision {
    bool allowed{false};
    // The token came in the URL's query: the answer sets the cookie so that the page's later
    // requests and its socket carry it without the query.
    bool set_cookie{false};
};

// Admits a request only when its Host names this server, its Origin (when present) is this server's
// origin and it carries the token in the header, the cookie or the query.
AccessDecision check_access(const boost::beast::http::request_header<>& request, const ServerAddress& address,
                            const AccessToken& token);

// The Set-Cookie value that hands the token to the browser.
std::string token_cookie(const AccessToken& token);

// The value of one query parameter of a request target ("/x?a=1&token=..."), undecoded.
std::optional<std::string_view> query_parameter(std::string_view target, std::string_view name);

// The path of a request target without its query.
std::string_view target_path(std::string_view target);

}  // namespace kestrow::host::interface
