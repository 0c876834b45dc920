#pragma once

#include <string_view>

namespace kestrow::rules {

// Whether a code point has the Unicode White_Space property.
bool is_unicode_whitespace(char32_t code_point);

// The text without leading and trailing Unicode white space (not only ASCII blanks). Text that is not
// valid UTF-8 at an end stops the trimming there.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace kestrow::rules
