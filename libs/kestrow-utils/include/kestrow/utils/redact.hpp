#pragma once

#include <string>
#include <string_view>

// Helpers that keep secrets out of log lines. Everything that logs a header, a proxy address or a token
// passes it through one of these first.
namespace kestrow::utils {

// What replaces a hidden value.
inline constexpr std::string_view kRedacted = "[REDACTED]";

// True for the headers whose values carry credentials: Authorization, Proxy-Authorization, Cookie and
// Set-Cookie (names compared without regard to case).
bool is_sensitive_header(std::string_view name);

// The value to log for a header. Authorization values keep their scheme ("Basic [REDACTED]"); cookie
// headers keep their cookie names and Set-Cookie attributes but hide every cookie value. Other headers
// come back unchanged.
std::string redact_header_value(std::string_view name, std::string_view value);

// A URL with its user-information part hidden: "socks5://user:pw@host:1080" becomes
// "socks5://[REDACTED]@host:1080". Texts without user information come back unchanged.
std::string redact_url_userinfo(std::string_view url);

// The marker for a secret that must not appear at all (tokens, passwords); empty stays empty so a log
// line can still show that nothing was set.
std::string redact_secret(std::string_view secret);

}  // namespace kestrow::utils
