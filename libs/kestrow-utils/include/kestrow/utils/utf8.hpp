#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrow::utils {

// Where a byte sequence stops being valid UTF-8.
struct Utf8Error {
    // Bytes before this index are valid UTF-8.
    std::size_t valid_up_to{0};
    // Length of the invalid sequence at valid_up_to; none when the data end inside a sequence
    // that could still have been completed.
    std::optional<std::size_t> error_len;

    // "invalid utf-8 sequence of 1 bytes from index 5" or "incomplete utf-8 byte sequence from index 5".
    std::string to_string() const;

    friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// Strict validation: no overlong forms, no surrogates, nothing above U+10FFFF.
std::expected<void, Utf8Error> check_utf8(std::string_view bytes);
std::expected<void, Utf8Error> check_utf8(std::span<const std::uint8_t> bytes);

// The bytes as text when valid; otherwise the error's description.
std::expected<std::string, std::string> utf8_from_bytes(std::span<const std::uint8_t> bytes);

// The bytes as text, each invalid sequence (and an incomplete one at the end) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace kestrow::utils
