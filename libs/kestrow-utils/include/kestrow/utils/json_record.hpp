#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "kestrow/utils/json_codec_fwd.hpp"

// Records (plain structs with named fields) described by a small table:
//
//   constexpr auto json_record(std::type_identity<SpeedLimitConfig>) {
//       return JsonRecordDesc{"struct SpeedLimitConfig",
//                             required_field("max", &SpeedLimitConfig::max),
//                             optional_field("burst", &SpeedLimitConfig::burst)};
//   }
//
// declared next to the type (found by argument-dependent lookup). The table gives the declaration
// order, which is the writing order and the order of the array form. Defaults are whatever the
// struct's member initialisers say.
//
// Reading from an object: keys in any order, unknown keys skipped, the first failing value ends the
// read, then the required fields are checked in declaration order. Reading from an array: the field
// values in declaration order; trailing fields that have a default may be left off, optional fields
// without a default still need their element (null for absent), surplus elements fail.
namespace kestrow::utils {

enum class FieldPresence : std::uint8_t {
    Required,           // missing key fails; null fails unless the reader of the type takes it
    Defaulted,          // missing key keeps the default; null fails
    Optional,           // std::optional: missing key or null is absent; the array form needs the element
    OptionalDefaulted,  // std::optional: missing or null is absent; may also be left off an array
};

template <class R, class M>
struct JsonField {
    using Record = R;
    using Member = M;

    std::string_view key;
    M R::*member;
    FieldPresence presence;
    // The in-memory field name for debug text; empty means the key in snake case.
    std::string_view name = {};
    // A reader used instead of read_json<M> for this field only (the same type may be read more
    // leniently in one place than in another).
    JsonResult<M> (*reader)(const Json&) = nullptr;
    // The interface's typed bindings let the key be left out although the reader has no default.
    bool optional_in_bindings = false;

    constexpr bool has_default() const {
        return presence == FieldPresence::Defaulted || presence == FieldPresence::OptionalDefaulted;
    }
    // Whether the typed bindings mark the key as one that may be left out.
    constexpr bool may_be_left_out() const { return has_default() || optional_in_bindings; }
    constexpr JsonField left_out_in_bindings() const {
        JsonField copy = *this;
        copy.optional_in_bindings = true;
        return copy;
    }
    constexpr JsonField named(std::string_view in_memory_name) const {
        JsonField copy = *this;
        copy.name = in_memory_name;
        return copy;
    }
    constexpr JsonField read_with(JsonResult<M> (*field_reader)(const Json&)) const {
        JsonField copy = *this;
        copy.reader = field_reader;
        return copy;
    }
    JsonResult<M> read(const Json& value) const {
        return reader != nullptr ? reader(value) : read_json<M>(value);
    }
};

template <class R, class M>
constexpr JsonField<R, M> required_field(std::string_view key, M R::*member) {
    return {key, member, FieldPresence::Required};
}

template <class R, class M>
constexpr JsonField<R, M> defaulted_field(std::string_view key, M R::*member) {
    return {key, member, FieldPresence::Defaulted};
}

template <class R, class M>
requires requires {
    typename M::value_type;
} && std::is_same_v<M, std::optional<typename M::value_type>>
constexpr JsonField<R, M> optional_field(std::string_view key, M R::*member) {
    return {key, member, FieldPresence::Optional};
}

template <class R, class M>
requires requires {
    typename M::value_type;
} && std::is_same_v<M, std::optional<typename M::value_type>>
constexpr JsonField<R, M> optional_defaulted_field(std::string_view key, M R::*member) {
    return {key, member, FieldPresence::OptionalDefaulted};
}

template <class... Fields>
struct JsonRecordDesc {
    // How the record is named in errors: "struct ForwardRuleConfig", "struct variant E::Kind".
    std::string_view expecting;
    std::tuple<Fields...> fields;

    constexpr JsonRecordDesc(std::string_view expecting_text, Fields... f)
        : expecting(expecting_text), fields(f...) {}

    static constexpr std::size_t size = sizeof...(Fields);
};

template <class T>
concept HasJsonRecord = requires {
    json_record(std::type_identity<T>{});
};

template <HasJsonRecord T>
inline constexpr auto json_record_of = json_record(std::type_identity<T>{});

namespace json_detail {

template <class T>
[[gnu::noinline]] JsonResult<T> read_record_object(const Json& object) {
    constexpr const auto& desc = json_record_of<T>;
    constexpr std::size_t count = std::remove_cvref_t<decltype(desc)>::size;
    T out{};
    std::array<bool, count> seen{};
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        std::optional<JsonError> error;
        bool matched = false;
        for_each_indexed(desc.fields, [&](auto index, const auto& field) {
            if (matched || field.key != key) {
                return;
            }
            matched = true;
            auto value = field.read(it.value());
            if (!value) {
                error = std::move(value.error());
                return;
            }
            out.*(field.member) = std::move(*value);
            seen[decltype(index)::value] = true;
        });
        if (error) {
            return std::unexpected(std::move(*error));
        }
    }
    std::optional<JsonError> missing;
    for_each_indexed(desc.fields, [&](auto index, const auto& field) {
        if (!missing && !seen[decltype(index)::value] && field.presence == FieldPresence::Required) {
            missing = missing_field(field.key);
        }
    });
    if (missing) {
        return std::unexpected(std::move(*missing));
    }
    return out;
}

template <class T>
[[gnu::noinline]] JsonResult<T> read_record_elements(std::span<const Json> elements) {
    constexpr const auto& desc = json_record_of<T>;
    constexpr std::size_t count = std::remove_cvref_t<decltype(desc)>::size;
    T out{};
    std::optional<JsonError> error;
    for_each_indexed(desc.fields, [&](auto index, const auto& field) {
        constexpr std::size_t i = decltype(index)::value;
        if (error) {
            return;
        }
        if (i < elements.size()) {
            auto value = field.read(elements[i]);
            if (!value) {
                error = std::move(value.error());
                return;
            }
            out.*(field.member) = std::move(*value);
        } else if (!field.has_default()) {
            error = invalid_length(i, expecting_elements(desc.expecting, count));
        }
    });
    if (error) {
        return std::unexpected(std::move(*error));
    }
    if (elements.size() > count) {
        return std::unexpected(invalid_length(elements.size(), kFewerElementsInArray));
    }
    return out;
}

template <class T>
JsonResult<T> read_record(const Json& value) {
    if (value.is_object()) {
        return read_record_object<T>(value);
    }
    if (value.is_array()) {
        const auto& elements = value.get_ref<const Json::array_t&>();
        return read_record_elements<T>(std::span<const Json>(elements.data(), elements.size()));
    }
    return std::unexpected(invalid_type(value, json_record_of<T>.expecting));
}

// Every field as key and value, without the surrounding braces (tagged unions put their tag first).
template <class T, JsonOutput W>
[[gnu::noinline]] void write_record_fields(W& out, const T& record) {
    for_each_indexed(json_record_of<T>.fields, [&](auto, const auto& field) {
        out.key(field.key);
        write_json(out, record.*(field.member));
    });
}

template <class T, JsonOutput W>
void write_record(W& out, const T& record) {
    out.begin_object();
    write_record_fields(out, record);
    out.end_object();
}

}  // namespace json_detail

}  // namespace kestrow::utils
