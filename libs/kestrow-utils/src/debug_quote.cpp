#include "kestrow/utils/debug_quote.hpp"

#include <fmt/format.h>

#include "kestrow/utils/control_bytes.hpp"
#include "kestrow/utils/utf8.hpp"

namespace kestrow::utils {
namespace {

void append_escaped(std::string& out, char c) {
    if (c == '"')
        out += "\\\"";
    else if (c == '\\')
        out += "\\\\";
    else if (!append_control_escape(out, c))
        out.push_back(c);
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
