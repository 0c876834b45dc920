#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrow::platform {

// The quoted debug form used in start-up messages: the text in double quotes with backslashes, quotes
// and control characters escaped ("\n", "\t", "\r", "\0", others as "\u{1b}"). Bytes that are not valid
// UTF-8 are shown as "\x.." so the message stays printable.
std::string quote_debug(std::string_view text);
std::string quote_debug(const std::filesystem::path& path);

}  // namespace kestrow::platform
