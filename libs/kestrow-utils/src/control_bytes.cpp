#include "kestrow/utils/control_bytes.hpp"

namespace kestrow::utils {

void append_escaping_control_bytes(std::string& out, std::string_view text) {
    constexpr std::string_view kHex = "0123456789abcdef";
    out.reserve(out.size() + text.size());
    for (const char c : text) {
        if (!is_control_byte(c)) {
            out += c;
            continue;
        }
        switch (c) {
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
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0f];
            }
        }
    }
}

}  // namespace kestrow::utils
