#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kestrow/utils/json_codec_fwd.hpp"
#include "kestrow/utils/json_enum.hpp"
#include "kestrow/utils/json_record.hpp"
#include "kestrow/utils/json_tagged.hpp"

// The JSON reader kit: read_json<T> and write_json for every type of the rule and command records.
//
// Which reader runs is decided by the type:
//   - a type with its own `json_read(std::type_identity<T>, const Json&)` and `json_write(W&, const T&)`
//     (found by argument-dependent lookup; used for values without a tag, tried alternative by
//     alternative);
//   - bool, std::string, integers of every width, Json (any value), std::optional, std::vector and
//     std::map keyed by string;
//   - enumerations (json_enum.hpp), internally tagged unions (json_tagged.hpp), records (json_record.hpp).
//
// Reading never throws; the error texts are the fixed frames of json_error.hpp. Writing never fails
// and never leaves a key out (absent optional values are written as null).
namespace kestrow::utils {

template <class T>
concept HasCustomJsonRead = requires(const Json& value) {
    { json_read(std::type_identity<T>{}, value) } -> std::same_as<JsonResult<T>>;
};

template <class T>
concept HasCustomJsonWrite = requires(JsonTextWriter& out, const T& value) {
    json_write(out, value);
};

namespace json_detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

template <class T>
inline constexpr bool is_string_map = false;
template <class T, class C, class A>
inline constexpr bool is_string_map<std::map<std::string, T, C, A>> = true;

template <class T>
inline constexpr bool always_false = false;

// How an integer type is named in errors.
template <std::integral I>
constexpr std::string_view integer_name() {
    constexpr bool is_signed = std::is_signed_v<I>;
    switch (sizeof(I)) {
        case 1:
            return is_signed ? "i8" : "u8";
        case 2:
            return is_signed ? "i16" : "u16";
        case 4:
            return is_signed ? "i32" : "u32";
        default:
            return is_signed ? "i64" : "u64";
    }
}

// Integers are taken only from JSON integers within the type's range: a fraction or exponent form is
// a wrong type, an out-of-range integer a wrong value.
template <std::integral I>
JsonResult<I> read_integer(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
            return std::unexpected(
                kestrow::utils::invalid_value(describe_integer(number), integer_name<I>()));
        }
        return static_cast<I>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < 0 && !std::is_signed_v<I>) {
            return std::unexpected(
                kestrow::utils::invalid_value(describe_integer(number), integer_name<I>()));
        }
        if constexpr (std::is_signed_v<I>) {
            if (number < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
                number > static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
                return std::unexpected(
                    kestrow::utils::invalid_value(describe_integer(number), integer_name<I>()));
            }
        } else if (static_cast<std::uint64_t>(number) >
                   static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
            return std::unexpected(
                kestrow::utils::invalid_value(describe_integer(number), integer_name<I>()));
        }
        return static_cast<I>(number);
    }
    return std::unexpected(invalid_type(value, integer_name<I>()));
}

}  // namespace json_detail

template <class T>
[[gnu::noinline]] JsonResult<T> read_json(const Json& value) {
    using namespace json_detail;
    if constexpr (HasCustomJsonRead<T>) {
        return json_read(std::type_identity<T>{}, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) {
            return std::unexpected(invalid_type(value, "a boolean"));
        }
        return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) {
            return std::unexpected(invalid_type(value, "a string"));
        }
        return value.get_ref<const std::string&>();
    } else if constexpr (std::is_integral_v<T>) {
        return read_integer<T>(value);
    } else if constexpr (std::is_same_v<T, Json>) {
        return value;
    } else if constexpr (is_optional<T>) {
        if (value.is_null()) {
            return T{};
        }
        auto inner = read_json<typename T::value_type>(value);
        if (!inner) {
            return std::unexpected(std::move(inner.error()));
        }
        return T{std::move(*inner)};
    } else if constexpr (is_vector<T>) {
        if (!value.is_array()) {
            return std::unexpected(invalid_type(value, "a sequence"));
        }
        T out;
        out.reserve(value.size());
        for (const auto& element : value) {
            auto item = read_json<typename T::value_type>(element);
            if (!item) {
                return std::unexpected(std::move(item.error()));
            }
            out.push_back(std::move(*item));
        }
        return out;
    } else if constexpr (is_string_map<T>) {
        if (!value.is_object()) {
            return std::unexpected(invalid_type(value, "a map"));
        }
        T out;
        for (auto it = value.begin(); it != value.end(); ++it) {
            auto item = read_json<typename T::mapped_type>(it.value());
            if (!item) {
                return std::unexpected(std::move(item.error()));
            }
            out.insert_or_assign(it.key(), std::move(*item));
        }
        return out;
    } else if constexpr (HasJsonEnum<T>) {
        return read_enum<T>(value);
    } else if constexpr (HasJsonTagged<T>) {
        return read_tagged<T>(value);
    } else if constexpr (HasJsonRecord<T>) {
        return read_record<T>(value);
    } else {
        static_assert(always_false<T>, "no JSON reader for this type");
    }
}

template <class T, JsonOutput W>
[[gnu::noinline]] void write_json(W& out, const T& value) {
    using namespace json_detail;
    if constexpr (HasCustomJsonWrite<T>) {
        json_write(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out.boolean(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        out.string(value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        out.integer(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        out.unsigned_integer(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_same_v<T, Json>) {
        out.json(value);
    } else if constexpr (is_optional<T>) {
        if (value) {
            write_json(out, *value);
        } else {
            out.null();
        }
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>> && std::is_same_v<W, JsonTextWriter>) {
        out.byte_values(value);
    } else if constexpr (is_vector<T>) {
        out.begin_array();
        for (const auto& item : value) {
            write_json(out, item);
        }
        out.end_array();
    } else if constexpr (is_string_map<T>) {
        out.begin_object();
        for (const auto& [key, item] : value) {
            out.key(key);
            write_json(out, item);
        }
        out.end_object();
    } else if constexpr (HasJsonEnum<T>) {
        out.string(json_enum_name(value));
    } else if constexpr (HasJsonTagged<T>) {
        write_tagged(out, value);
    } else if constexpr (HasJsonRecord<T>) {
        write_record(out, value);
    } else {
        static_assert(always_false<T>, "no JSON writer for this type");
    }
}

// Compact JSON text of a value.
template <class T>
std::string to_json_text(const T& value) {
    std::string text;
    JsonTextWriter out(text);
    write_json(out, value);
    return text;
}

// Appends the compact JSON text of a value to a buffer.
template <class T>
void append_json_text(std::string& text, const T& value) {
    JsonTextWriter out(text);
    write_json(out, value);
}

// The value as an in-memory JSON value, same keys in the same order as the text.
template <class T>
Json to_json_value(const T& value) {
    JsonValueBuilder out;
    write_json(out, value);
    return out.take();
}

// Parses JSON text (a key given twice keeps its later value). Syntax errors come back as values.
JsonResult<Json> parse_json(std::string_view text);

// Parses JSON text and reads a T from it.
template <class T>
JsonResult<T> read_json_text(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) {
        return std::unexpected(std::move(parsed.error()));
    }
    return read_json<T>(*parsed);
}

}  // namespace kestrow::utils

// Compiling the codec of a large record tree is costly. A library that owns a type declares its codec
// with KESTROW_JSON_EXTERN_CODEC(T) in the type's header (at global scope) and instantiates it once
// with KESTROW_JSON_INSTANTIATE_CODEC(T) in one of its sources; everyone else just links to it.
#define KESTROW_JSON_CODEC_INSTANCES(prefix, ...)                                                     \
    prefix template ::kestrow::utils::JsonResult<__VA_ARGS__> kestrow::utils::read_json<__VA_ARGS__>( \
        const ::kestrow::utils::Json&);                                                               \
    prefix template void kestrow::utils::write_json<__VA_ARGS__, ::kestrow::utils::JsonTextWriter>(   \
        ::kestrow::utils::JsonTextWriter&, const __VA_ARGS__&);                                       \
    prefix template void kestrow::utils::write_json<__VA_ARGS__, ::kestrow::utils::JsonValueBuilder>( \
        ::kestrow::utils::JsonValueBuilder&, const __VA_ARGS__&)

#define KESTROW_JSON_EXTERN_CODEC(...) KESTROW_JSON_CODEC_INSTANCES(extern, __VA_ARGS__)
#define KESTROW_JSON_INSTANTIATE_CODEC(...) KESTROW_JSON_CODEC_INSTANCES(, __VA_ARGS__)
