#pragma once

#include <string>
#include <string_view>

namespace kestrow::rules::forward_engine {

// Lower-cases every letter, not only ASCII (header names compared as a user may type them).
std::string unicode_lower(std::string_view text);

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace kestrow::rules::forward_engine
