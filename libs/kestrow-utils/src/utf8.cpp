#include "kestrow/utils/utf8.hpp"

#include <fmt/format.h>

namespace kestrow::utils {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_continuation_byte(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the lead byte's sequence; 0 for a byte that cannot start one.
std::size_t sequence_width(std::uint8_t lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The second byte of a three- or four-byte sequence has a narrower range that excludes overlong
// forms, surrogates and code points above U+10FFFF.
bool second_byte_allowed(std::uint8_t lead, std::uint8_t second) {
    switch (lead) {
        case 0xE0:
            return second >= 0xA0 && second <= 0xBF;
        case 0xED:
            return second >= 0x80 && second <= 0x9F;
        case 0xF0:
            return second >= 0x90 && second <= 0xBF;
        case 0xF4:
            return second >= 0x80 && second <= 0x8F;
        default:
            return is_continuation_byte(second);
    }
}

// Validates from `start`; returns the error of the first bad sequence, or none.
std::optional<Utf8Error> first_error(const std::uint8_t* data, std::size_t size, std::size_t start) {
    std::size_t i = start;
    while (i < size) {
        const std::uint8_t lead = data[i];
        const std::size_t width = sequence_width(lead);
        if (width == 1) {
            ++i;
            continue;
        }
        if (width == 0)
            return Utf8Error{i, 1};
        // Check the following bytes one by one; running out of data is "incomplete", a wrong byte
        // ends the invalid sequence just before it.
        for (std::size_t k = 1; k < width; ++k) {
            if (i + k >= size)
                return Utf8Error{i, std::nullopt};
            const std::uint8_t next = data[i + k];
            const bool ok = k == 1 ? second_byte_allowed(lead, next) : is_continuation_byte(next);
            if (!ok)
                return Utf8Error{i, k};
        }
        i += width;
    }
    return std::nullopt;
}

const std::uint8_t* as_bytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

std::string lossy(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve(size);
    std::size_t position = 0;
    while (position < size) {
        const auto error = first_error(data, size, position);
        const std::size_t valid_end = error ? error->valid_up_to : size;
        out.append(reinterpret_cast<const char*>(data + position), valid_end - position);
        if (!error)
            break;
        out += replacement_character;
        position = error->error_len ? valid_end + *error->error_len : size;
    }
    return out;
}

}  // namespace

std::string Utf8Error::to_string() const {
    if (error_len)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::expected<void, Utf8Error> check_utf8(std::string_view bytes) {
    if (const auto error = first_error(as_bytes(bytes), bytes.size(), 0))
        return std::unexpected(*error);
    return {};
}

std::expected<void, Utf8Error> check_utf8(std::span<const std::uint8_t> bytes) {
    if (const auto error = first_error(bytes.data(), bytes.size(), 0))
        return std::unexpected(*error);
    return {};
}

std::expected<std::string, std::string> utf8_from_bytes(std::span<const std::uint8_t> bytes) {
    if (const auto error = first_error(bytes.data(), bytes.size(), 0))
        return std::unexpected(error->to_string());
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string utf8_lossy(std::string_view bytes) {
    return lossy(as_bytes(bytes), bytes.size());
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    return lossy(bytes.data(), bytes.size());
}

}  // namespace kestrow::utils
