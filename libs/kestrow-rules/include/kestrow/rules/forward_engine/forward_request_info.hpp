#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kestrow/utils/http_error.hpp"

namespace kestrow::rules::forward_engine {

// A request as the forward rules see it: what they match on, fill into templates and report.
struct ForwardRequestInfo {
    // "http" or "https" as the engine gives it; from a URL, the URL's scheme.
    std::string scheme;
    // The target host without a port.
    std::string host;
    // The target port; the HTTP engines always give one.
    std::optional<std::uint16_t> port;
    // The request path without the query.
    std::string path;
    // One value per name, the last occurrence winning.
    std::map<std::string, std::string> query;
    // "GET" until with_method sets another.
    std::string method{"GET"};
    std::map<std::string, std::string> headers;

    // Splits the request target at its first "?"; query pieces are taken byte for byte (no decoding,
    // "+" stays, empty pieces kept as empty names). Never fails.
    static ForwardRequestInfo create(std::string scheme, std::string host, std::optional<std::uint16_t> port,
                                     std::string_view path_and_query,
                                     std::map<std::string, std::string> headers);

    // Parses an absolute URL the way a browser does (lower-case scheme and host, default port dropped,
    // "/" for an empty path, query form-decoded with empty pieces skipped). A failure is
    // InvalidHttpRequest("Failed to parse URL: <parser text>").
    static utils::Result<ForwardRequestInfo> from_url(std::string_view url);

    // The same request with another method, stored exactly as given.
    ForwardRequestInfo with_method(std::string new_method) &&;
    ForwardRequestInfo with_method(std::string new_method) const&;

    bool operator==(const ForwardRequestInfo&) const = default;
};

}  // namespace kestrow::rules::forward_engine
