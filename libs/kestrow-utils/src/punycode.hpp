#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrow::utils::detail {

// Punycode (RFC 3492) of one label given as code points; none on arithmetic overflow.
std::optional<std::string> punycode_encode(std::u32string_view label);

// Code points of valid UTF-8 text (the caller has checked it).
std::u32string decode_utf8(std::string_view text);

}  // namespace kestrow::utils::detail
