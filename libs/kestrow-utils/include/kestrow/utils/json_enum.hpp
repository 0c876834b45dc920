#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "kestrow/utils/json_codec_fwd.hpp"

// Enumerations without fields, written as one of their strings. Declared next to the type:
//
//   constexpr auto json_enum(std::type_identity<RejectModeConfig>) {
//       return json_enum_names<RejectModeConfig>("response", "network_error").named("RejectModeConfig");
//   }
//
// The name is the enumeration's name in the interface's typed bindings (describe_json needs it).
// The enumerators must be 0, 1, 2... in the order of the names. The reader takes the exact string or
// an object with that string as its only key and null as its value (with accepting_empty_object()
// also an empty object, as values nested inside tagged records are read).
namespace kestrow::utils {

template <class E, std::size_t N>
struct JsonEnumDesc {
    std::array<std::string_view, N> names;
    bool empty_object_value = false;
    std::string_view name = {};

    constexpr JsonEnumDesc accepting_empty_object() const {
        JsonEnumDesc copy = *this;
        copy.empty_object_value = true;
        return copy;
    }
    constexpr JsonEnumDesc named(std::string_view type_name) const {
        JsonEnumDesc copy = *this;
        copy.name = type_name;
        return copy;
    }
};

template <class E, class... S>
constexpr JsonEnumDesc<E, sizeof...(S)> json_enum_names(S... names) {
    return {{std::string_view(names)...}, false, {}};
}

template <class T>
concept HasJsonEnum = requires {
    json_enum(std::type_identity<T>{});
};

template <HasJsonEnum T>
inline constexpr auto json_enum_of = json_enum(std::type_identity<T>{});

// The JSON string of an enumerator.
template <HasJsonEnum E>
constexpr std::string_view json_enum_name(E value) {
    return json_enum_of<E>.names[static_cast<std::size_t>(value)];
}

namespace json_detail {

template <class E>
JsonResult<E> read_enum_name(std::string_view name) {
    constexpr const auto& names = json_enum_of<E>.names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return static_cast<E>(i);
        }
    }
    return std::unexpected(unknown_variant(name, names));
}

template <class E>
JsonResult<E> read_enum(const Json& value, bool empty_object_value = json_enum_of<E>.empty_object_value) {
    if (value.is_string()) {
        return read_enum_name<E>(value.get_ref<const std::string&>());
    }
    if (value.is_object()) {
        if (value.size() != 1) {
            return std::unexpected(kestrow::utils::invalid_value("map", "map with a single key"));
        }
        const auto it = value.begin();
        auto result = read_enum_name<E>(it.key());
        if (!result) {
            return result;
        }
        const Json& content = it.value();
        if (content.is_null() || (empty_object_value && content.is_object() && content.empty())) {
            return result;
        }
        return std::unexpected(invalid_type(content, "unit"));
    }
    return std::unexpected(invalid_type(value, "string or map"));
}

}  // namespace json_detail

// Reads an enumeration that also takes an empty object as the value of its one-key form, for a type
// that is strict elsewhere (use with JsonField::read_with).
template <HasJsonEnum E>
JsonResult<E> read_enum_accepting_empty_object(const Json& value) {
    return json_detail::read_enum<E>(value, true);
}

}  // namespace kestrow::utils
