#pragma once

#include <string>
#include <string_view>

namespace kestrow::utils {

// The quoted form a debug printer shows for a string: double quotes, with backslashes, quotes and
// control characters escaped ("\n", "\t", "\r", "\0", others as "\u{1b}"). Valid UTF-8 passes unchanged;
// bytes that are not valid UTF-8 are shown as "\x.." so the text stays printable.
std::string debug_quote(std::string_view text);

}  // namespace kestrow::utils
