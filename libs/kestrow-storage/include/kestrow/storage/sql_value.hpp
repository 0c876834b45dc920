#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kestrow::storage {

// A value bound to a statement parameter. Every outside value reaches SQL this way.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

inline SqlValue sql_text(std::optional<std::string> text) {
    if (!text)
        return nullptr;
    return std::move(*text);
}

inline SqlValue sql_bool(bool value) {
    return std::int64_t{value ? 1 : 0};
}

}  // namespace kestrow::storage
