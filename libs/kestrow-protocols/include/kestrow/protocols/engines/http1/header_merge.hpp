#pragma once

#include "kestrow/protocols/engines/http1/header_map.hpp"

#include <cstdint>
#include <string>

namespace kestrow::protocols::http1 {

// How a repeated Cookie field is joined: request heads join cookies with "; " (the Cookie syntax),
// the response-side merge treats Cookie like any other list field.
enum class CookieJoin : std::uint8_t { Semicolon, Comma };

// Inserts one header field, or merges it into the entry of the byte-equal name: a repeated
// Content-Length keeps its first value (a differing one is logged and dropped), Set-Cookie values
// are joined by a line feed, Cookie values as `cookie_join` says, any other by ", ".
void merge_header_field(HeaderMap& headers, std::string name, std::string value, CookieJoin cookie_join);

}  // namespace kestrow::protocols::http1
