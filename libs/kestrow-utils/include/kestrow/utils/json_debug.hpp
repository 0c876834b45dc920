#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "kestrow/utils/debug_quote.hpp"
#include "kestrow/utils/json_codec.hpp"

// A one-line diagnostic text of any value the JSON kit can write, for debug output and trace logs. It
// names types, kinds and fields by their in-memory names, not their JSON keys:
//
//   Reject { id: None, enabled: Some(false), mode: NetworkError, status: 403, reason: Some("no") }
//
// Field names are the JSON keys in snake case (or JsonField::named), enumerators and kinds their JSON
// strings in upper camel case. A type with its own `debug_text(const T&)` (found by argument-dependent
// lookup) prints itself; use that for secrets and values without a tag.
namespace kestrow::utils {

// "subType" -> "sub_type".
std::string snake_case_of(std::string_view key);

// "network_error" -> "NetworkError", "x-www-form-urlencoded" -> "XWwwFormUrlencoded".
std::string upper_camel_case_of(std::string_view name);

// "struct variant RuleActionConfig::Reject" -> "Reject", "struct SpeedLimitConfig" -> "SpeedLimitConfig".
std::string_view record_name_of(std::string_view expecting);

template <class T>
concept HasCustomDebugText = requires(const T& value) {
    { debug_text(value) } -> std::convertible_to<std::string>;
};

template <class T>
void append_debug_text(std::string& out, const T& value);

template <class T>
std::string to_debug_text(const T& value) {
    std::string out;
    append_debug_text(out, value);
    return out;
}

namespace json_detail {

template <class T>
void append_record_debug(std::string& out, const T& record) {
    constexpr const auto& desc = json_record_of<T>;
    out += record_name_of(desc.expecting);
    out += " {";
    bool first = true;
    for_each_indexed(desc.fields, [&](auto, const auto& field) {
        out += first ? " " : ", ";
        first = false;
        out += field.name.empty() ? snake_case_of(field.key) : std::string(field.name);
        out += ": ";
        append_debug_text(out, record.*(field.member));
    });
    out += first ? "}" : " }";
}

}  // namespace json_detail

template <class T>
void append_debug_text(std::string& out, const T& value) {
    using namespace json_detail;
    if constexpr (HasCustomDebugText<T>) {
        out += debug_text(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::string>) {
        out += debug_quote(value);
    } else if constexpr (std::is_integral_v<T>) {
        out += std::to_string(value);
    } else if constexpr (std::is_same_v<T, Json>) {
        out += dump_compact(value);
    } else if constexpr (is_optional<T>) {
        if (value) {
            out += "Some(";
            append_debug_text(out, *value);
            out += ")";
        } else {
            out += "None";
        }
    } else if constexpr (is_vector<T>) {
        out += "[";
        for (std::size_t i = 0; i < value.size(); ++i) {
            out += i > 0 ? ", " : "";
            append_debug_text(out, value[i]);
        }
        out += "]";
    } else if constexpr (is_string_map<T>) {
        out += "{";
        bool first = true;
        for (const auto& [key, item] : value) {
            out += first ? "" : ", ";
            first = false;
            out += debug_quote(key);
            out += ": ";
            append_debug_text(out, item);
        }
        out += "}";
    } else if constexpr (HasJsonEnum<T>) {
        out += upper_camel_case_of(json_enum_name(value));
    } else if constexpr (HasJsonTagged<T>) {
        constexpr const auto& desc = json_tagged_of<T>;
        const auto& variant = value.*(desc.variant);
        std::visit(
            [&](const auto& kind) {
                using Kind = std::remove_cvref_t<decltype(kind)>;
                const std::string kind_name = upper_camel_case_of(desc.tags[variant.index()]);
                if (record_name_of(json_record_of<Kind>.expecting) == kind_name) {
                    append_record_debug(out, kind);
                } else {
                    // A kind that carries a record of its own: Kind(Record { ... }).
                    out += kind_name;
                    out += "(";
                    append_record_debug(out, kind);
                    out += ")";
                }
            },
            variant);
    } else if constexpr (HasJsonRecord<T>) {
        append_record_debug(out, value);
    } else {
        static_assert(always_false<T>, "no debug text for this type");
    }
}

}  // namespace kestrow::utils
