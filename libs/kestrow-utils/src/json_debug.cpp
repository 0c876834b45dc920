#include "kestrow/utils/json_debug.hpp"

#include <cctype>

#include <fmt/format.h>

namespace kestrow::utils {

std::string snake_case_of(std::string_view key) {
    std::string out;
    out.reserve(key.size() + 4);
    for (const char c : key) {
        if (std::isupper(static_cast<unsigned char>(c)) != 0) {
            if (!out.empty()) {
                out.push_back('_');
            }
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string upper_camel_case_of(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    bool start = true;
    for (const char c : name) {
        if (c == '_' || c == '-') {
            start = true;
            continue;
        }
        out.push_back(start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
        start = false;
    }
    return out;
}

std::string_view record_name_of(std::string_view expecting) {
    const auto colons = expecting.rfind("::");
    if (colons != std::string_view::npos) {
        return expecting.substr(colons + 2);
    }
    const auto blank = expecting.rfind(' ');
    return blank == std::string_view::npos ? expecting : expecting.substr(blank + 1);
}

}  // namespace kestrow::utils
