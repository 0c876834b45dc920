#pragma once

#include <string_view>
#include <vector>

namespace kestrow::core::detail {

// The code points of a text; a byte that does not start a valid UTF-8 sequence becomes U+FFFD.
std::vector<char32_t> decode_code_points(std::string_view text);

// Letters and digits of any script (ASCII by table, the rest by the C.UTF-8 character classes).
bool is_alphanumeric(char32_t code_point);

}  // namespace kestrow::core::detail
