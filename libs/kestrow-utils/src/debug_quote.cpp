#include "kestrow/utils/debug_quote.hpp"

#include <fmt/format.h>

#include "kestrow/utils/utf8.hpp"

namespace kestrow::utils {
namespace {

void append_escaped(std::string& out, char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default: {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F)
                out += fmt::format("\\u{{{:x}}}", byte);
            else
                out.push_back(c);
        }
    }
}

}  // namespace

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    while (!text.empty()) {
        const auto checked = check_utf8(text);
        const std::size_t valid = checked ? text.size() : checked.error().valid_up_to;
        for (const char c : text.substr(0, valid))
            append_escaped(out, c);
        if (valid == text.size())
            break;
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[valid]));
        text.remove_prefix(valid + 1);
    }
    out.push_back('"');
    return out;
}

}  // namespace kestrow::utils
