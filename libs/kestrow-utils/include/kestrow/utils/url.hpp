#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow::utils {

// An absolute URL parsed the way browsers do (WHATWG style): scheme and domain in lower case,
// default ports dropped, "/" for an empty path of http(s)/ws(s)/ftp/file, dot segments removed,
// IPv4 numbers normalised, IPv6 hosts bracketed and compressed, unsafe characters percent-encoded.
// Existing percent-escapes are kept as written.
class Url {
  public:
    // Parse failures carry the parser's text: "relative URL without a base", "empty host",
    // "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
    // "invalid domain character", "invalid international domain name".
    static std::expected<Url, std::string> parse(std::string_view input);

    const std::string& scheme() const noexcept { return scheme_; }
    // http, https, ws, wss, ftp and file: the schemes with an authority and a hierarchical path.
    bool is_special() const noexcept;
    const std::string& username() const noexcept { return username_; }
    const std::string& password() const noexcept { return password_; }
    bool has_host() const noexcept { return has_host_; }
    // The host as serialised: a lower-case domain, a dotted IPv4 address or a bracketed IPv6
    // address; empty when there is none.
    const std::string& host() const noexcept { return host_; }
    // The host without IPv6 brackets, as a resolver or socket wants it.
    std::string host_for_connect() const;
    // The port written in the URL, unless it is the scheme's default.
    std::optional<std::uint16_t> port() const noexcept { return port_; }
    // The explicit port, or the scheme's default port when it has one.
    std::optional<std::uint16_t> port_or_default() const noexcept;
    const std::string& path() const noexcept { return path_; }
    // Without the "?" / "#"; none when the URL has no such part (an empty one is "").
    const std::optional<std::string>& query() const noexcept { return query_; }
    const std::optional<std::string>& fragment() const noexcept { return fragment_; }
    // Path and query as they go into a request line ("/a?b").
    std::string path_and_query() const;

    // The whole URL in its normalised form.
    const std::string& serialize() const noexcept { return serialized_; }

    friend bool operator==(const Url& a, const Url& b) { return a.serialized_ == b.serialized_; }

  private:
    std::string scheme_;
    std::string username_;
    std::string password_;
    bool has_host_{false};
    std::string host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    std::string serialized_;
};

// The default port of a special scheme (http and ws 80, https and wss 443, ftp 21).
std::optional<std::uint16_t> default_port_for_scheme(std::string_view scheme);

// The authority ("host[:port]", without user info) of a request-target in absolute form with the
// "http" scheme, as written; none for any other target or an empty authority. A proxy routes such a
// request by it and replaces the Host field with it (RFC 9112, section 3.2.2).
std::optional<std::string_view> http_absolute_form_authority(std::string_view request_target);

// Decodes "%XX" escapes to bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded: pieces split at "&", empty pieces skipped, name and value
// split at the first "=", "+" read as a space, escapes decoded and invalid UTF-8 replaced by
// U+FFFD. Pairs come in their order of appearance, repeats included.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

}  // namespace kestrow::utils
