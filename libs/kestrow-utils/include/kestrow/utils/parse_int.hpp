#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>

namespace kestrow::utils {

// Parses a whole text as an integer of type T: an optional "+" (or "-" for signed types), then
// at least one digit of `radix` (2 to 36), nothing else, no white space. Errors carry fixed texts:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type".
template <std::integral T>
requires(!std::same_as<T, bool>) std::expected<T, std::string> parse_integer(std::string_view text,
                                                                             unsigned radix = 10) {
    if (radix < 2 || radix > 36)
        return std::unexpected(std::string("radix must be between 2 and 36"));
    if (text.empty())
        return std::unexpected(std::string("cannot parse integer from empty string"));
    bool negative = false;
    if (text.front() == '+' || (std::is_signed_v<T> && text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
        // A lone sign has no digits at all.
        if (text.empty())
            return std::unexpected(std::string("invalid digit found in string"));
    }
    T value = 0;
    for (const char c : text) {
        unsigned digit = radix;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'z') {
            digit = static_cast<unsigned>(c - 'a') + 10;
        } else if (c >= 'A' && c <= 'Z') {
            digit = static_cast<unsigned>(c - 'A') + 10;
        }
        if (digit >= radix)
            return std::unexpected(std::string("invalid digit found in string"));
        const T step = static_cast<T>(digit);
        if (negative) {
            // Accumulate towards the minimum so the most negative value needs no special case.
            if (__builtin_mul_overflow(value, static_cast<T>(radix), &value) ||
                __builtin_sub_overflow(value, step, &value)) {
                return std::unexpected(std::string("number too small to fit in target type"));
            }
        } else if (__builtin_mul_overflow(value, static_cast<T>(radix), &value) ||
                   __builtin_add_overflow(value, step, &value)) {
            return std::unexpected(std::string("number too large to fit in target type"));
        }
    }
    return value;
}

}  // namespace kestrow::utils
