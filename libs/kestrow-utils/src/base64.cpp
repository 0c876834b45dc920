#include "kestrow/utils/base64.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstring>

namespace kestrow::utils {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::int8_t not_base64 = -1;

constexpr std::array<std::int8_t, 256> decode_table = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(not_base64);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}();

// Every 12-bit value as its two output characters, so that a 3-byte group takes two lookups.
constexpr std::array<std::array<char, 2>, 4096> base64_pair_table = [] {
    std::array<std::array<char, 2>, 4096> table{};
    for (std::size_t v = 0; v < table.size(); ++v) {
        table[v] = {alphabet[v >> 6], alphabet[v & 0x3F]};
    }
    return table;
}();

std::string encode_base64_bytes(const std::uint8_t* data, std::size_t size) {
    // Written through a pointer into storage sized up front: bodies run to megabytes and a
    // per-character append costs several times the encoding itself.
    std::string out((size + 2) / 3 * 4, '\0');
    char* next = out.data();
    std::size_t i = 0;
    // Six bytes per step out of one eight-byte load, while eight can be read.
    for (; i + 8 <= size; i += 6) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + i, sizeof(word));
        if constexpr (std::endian::native == std::endian::little) {
            word = std::byteswap(word);
        }
        std::memcpy(next, base64_pair_table[(word >> 52) & 0xFFF].data(), 2);
        std::memcpy(next + 2, base64_pair_table[(word >> 40) & 0xFFF].data(), 2);
        std::memcpy(next + 4, base64_pair_table[(word >> 28) & 0xFFF].data(), 2);
        std::memcpy(next + 6, base64_pair_table[(word >> 16) & 0xFFF].data(), 2);
        next += 8;
    }
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t group =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        // Two-byte copies: byte stores through a char pointer are each kept apart.
        std::memcpy(next, base64_pair_table[group >> 12].data(), 2);
        std::memcpy(next + 2, base64_pair_table[group & 0xFFF].data(), 2);
        next += 4;
    }
    const std::size_t rest = size - i;
    if (rest != 0) {
        const std::uint32_t group =
            (std::uint32_t{data[i]} << 16) | (rest == 2 ? std::uint32_t{data[i + 1]} << 8 : 0);
        next[0] = alphabet[(group >> 18) & 0x3F];
        next[1] = alphabet[(group >> 12) & 0x3F];
        next[2] = rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
        next[3] = '=';
    }
    return out;
}

}  // namespace

std::string vec_to_base64(std::span<const std::uint8_t> bytes) {
    return encode_base64_bytes(bytes.data(), bytes.size());
}

std::string vec_to_base64(std::string_view bytes) {
    return encode_base64_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::expected<std::vector<std::uint8_t>, std::string> base64_to_vec(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::unexpected(fmt::format("invalid base64 length {}: not a multiple of 4", text.size()));
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t group_start = 0; group_start < text.size(); group_start += 4) {
        const bool last_group = group_start + 4 == text.size();
        std::array<std::uint32_t, 4> values{};
        std::size_t padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const std::size_t offset = group_start + j;
            const char c = text[offset];
            if (c == '=') {
                // Padding may only fill the last one or two places of the final group.
                if (!last_group || j < 2) {
                    return std::unexpected(fmt::format("invalid base64 padding at offset {}", offset));
                }
                ++padding;
                continue;
            }
            if (padding > 0) {
                return std::unexpected(fmt::format("invalid base64 padding at offset {}", offset - 1));
            }
            const auto value = decode_table[static_cast<unsigned char>(c)];
            if (value == not_base64) {
                return std::unexpected(fmt::format("invalid base64 character at offset {}", offset));
            }
            values[j] = static_cast<std::uint32_t>(value);
        }
        const std::uint32_t group = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
        // Non-zero bits under the padding would let two texts decode to the same bytes.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
            return std::unexpected(
                fmt::format("invalid base64 trailing bits at offset {}", group_start + 3 - padding));
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

}  // namespace kestrow::utils
