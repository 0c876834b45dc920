#include "kestrow/rules/forward_engine/wildcard.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrow::rules::forward_engine {

namespace {

// Splits UTF-8 into code points. A byte that does not start a well-formed sequence becomes a unit of
// its own (outside the Unicode range, so it only ever equals the same stray byte).
std::vector<std::uint32_t> code_points(std::string_view text) {
    std::vector<std::uint32_t> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
        }
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            valid = (byte & 0xC0) == 0x80;
            cp = (cp << 6) | (byte & 0x3F);
        }
        if (!valid) {
            out.push_back(0x110000u + lead);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

}  // namespace

bool matches_wildcard(std::string_view pattern_text, std::string_view text_bytes) {
    const auto pattern = code_points(pattern_text);
    const auto text = code_points(text_bytes);
    std::size_t p = 0;
    std::size_t t = 0;
    // Where the last "*" stood and how much text it has swallowed so far. Only the last star needs
    // remembering: any earlier star can absorb whatever a later retry would have given it.
    std::size_t star = pattern.size();
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != pattern.size()) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace kestrow::rules::forward_engine
