#include "punycode.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kestrow::utils::detail {
namespace {

constexpr std::uint32_t base = 36;
constexpr std::uint32_t tmin = 1;
constexpr std::uint32_t tmax = 26;
constexpr std::uint32_t skew = 38;
constexpr std::uint32_t damp = 700;
constexpr std::uint32_t initial_bias = 72;
constexpr std::uint32_t initial_n = 128;

char digit(std::uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view label) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    std::string out;
    for (const char32_t c : label) {
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
    }
    const auto basic = static_cast<std::uint32_t>(out.size());
    std::uint32_t handled = basic;
    if (basic > 0)
        out.push_back('-');

    std::uint32_t n = initial_n;
    std::uint32_t delta = 0;
    std::uint32_t bias = initial_bias;
    while (handled < label.size()) {
        std::uint32_t m = max;
        for (const char32_t c : label) {
            if (c >= n && c < m)
                m = c;
        }
        if (m - n > (max - delta) / (handled + 1))
            return std::nullopt;
        delta += (m - n) * (handled + 1);
        n = m;
        for (const char32_t c : label) {
            if (c < n && ++delta == 0)
                return std::nullopt;
            if (c != n)
                continue;
            std::uint32_t q = delta;
            for (std::uint32_t k = base;; k += base) {
                const std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
                if (q < t)
                    break;
                out.push_back(digit(t + (q - t) % (base - t)));
                q = (q - t) / (base - t);
            }
            out.push_back(digit(q));
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t width = 1;
        char32_t value = lead;
        if (lead >= 0xF0) {
            width = 4;
            value = lead & 0x07;
        } else if (lead >= 0xE0) {
            width = 3;
            value = lead & 0x0F;
        } else if (lead >= 0xC0) {
            width = 2;
            value = lead & 0x1F;
        }
        width = std::min(width, text.size() - i);
        for (std::size_t k = 1; k < width; ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(value);
        i += width;
    }
    return out;
}

}  // namespace kestrow::utils::detail
