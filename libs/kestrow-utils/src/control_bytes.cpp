#include "kestrow/utils/control_bytes.hpp"

#include <fmt/format.h>

namespace kestrow::utils {

bool append_control_escape(std::string& out, char c) {
    switch (c) {
        case '\n':
            out += "\\n";
            return true;
        case '\r':
            out += "\\r";
            return true;
        case '\t':
            out += "\\t";
            return true;
        case '\0':
            out += "\\0";
            return true;
        default:
            if (!is_control_byte(c))
                return false;
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            return true;
    }
}

void append_escaping_control_bytes(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    for (const char c : text) {
        if (!append_control_escape(out, c))
            out += c;
    }
}

}  // namespace kestrow::utils
