#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// Text that came from a peer (a host name, a URL, a header) may hold control bytes: written raw into a
// line-based log, a line feed would start a forged line.
namespace kestrow::utils {

constexpr bool is_control_byte(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

constexpr bool has_control_byte(std::string_view text) noexcept {
    return std::ranges::any_of(text, is_control_byte);
}

// Appends the escape of a control byte ("\n", "\r", "\t", "\0", others as "\u{1b}") and says so;
// appends nothing for any other byte.
bool append_control_escape(std::string& out, char c);

// `text` with each control byte written as its escape; a backslash stays as it is. Appended to `out`.
void append_escaping_control_bytes(std::string& out, std::string_view text);

}  // namespace kestrow::utils
