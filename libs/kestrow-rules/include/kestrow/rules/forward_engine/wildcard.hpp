#pragma once

#include <string_view>

namespace kestrow::rules::forward_engine {

// Glob test over the whole text, on characters (Unicode scalar values), case-sensitive: "*" any run
// of characters, "?" exactly one; no escape. Runs in O(pattern * text) time without recursion, since
// the text is often a client-controlled header or query value.
bool matches_wildcard(std::string_view pattern, std::string_view text);

}  // namespace kestrow::rules::forward_engine
