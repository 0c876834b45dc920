#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_shape.hpp"

// describe_json<T>: the shape of what write_json<T> writes, taken from the same tables (records,
// enumerations, tagged unions). A type with its own json_write also declares its own
//   JsonShape json_describe(std::type_identity<T>, JsonSchema&)
// next to it, so that no writer goes undescribed: describing such a type without one does not compile.
namespace kestrow::utils {

template <class T>
concept HasCustomJsonDescribe = requires(JsonSchema& schema) {
    { json_describe(std::type_identity<T>{}, schema) } -> std::same_as<JsonShape>;
};

template <class T>
JsonShape describe_json(JsonSchema& schema);

// Registers the record T under `name` (its own name when empty) and answers a reference to it.
template <class T>
JsonShape describe_record_as(JsonSchema& schema, std::string_view name = {});

namespace json_detail {

// "struct SessionCompleted" names the record SessionCompleted, "struct variant DelayMsConfig::Range"
// DelayMsConfigRange.
std::string record_shape_name(std::string_view expecting);

// Whether a record is only a kind of a union ("struct variant E::Kind"), not a record of its own.
constexpr bool is_variant_record(std::string_view expecting) {
    return expecting.starts_with("struct variant ");
}

template <class T>
JsonShape describe_record_fields(JsonSchema& schema) {
    JsonShape object = JsonShape::of(JsonShapeKind::Object);
    for_each_indexed(json_record_of<T>.fields, [&](auto, const auto& field) {
        using Member = typename std::remove_cvref_t<decltype(field)>::Member;
        JsonShape value = describe_json<Member>(schema);
        if (field.may_be_left_out()) {
            value = JsonShape::wrap(JsonShapeKind::Omissible, std::move(value));
        }
        object.fields.emplace_back(std::string(field.key), std::move(value));
    });
    return object;
}

template <class U, class Variant, std::size_t... I>
JsonShape describe_tagged_kinds(JsonSchema& schema, std::index_sequence<I...>) {
    constexpr const auto& desc = json_tagged_of<U>;
    JsonShape alternatives = JsonShape::of(JsonShapeKind::Union);
    (
        [&] {
            using Kind = std::variant_alternative_t<I, Variant>;
            JsonShape tag = JsonShape::object(
                {{std::string(desc.tag_key), JsonShape::literal(std::string(desc.tags[I]))}});
            if (is_variant_record(json_record_of<Kind>.expecting)) {
                JsonShape kind = describe_record_fields<Kind>(schema);
                kind.fields.insert(kind.fields.begin(), std::move(tag.fields.front()));
                alternatives.items.push_back(std::move(kind));
            } else {
                // A record of its own standing as a kind keeps its name: the tag beside its fields.
                alternatives.items.push_back(
                    JsonShape::all_of({std::move(tag), describe_record_as<Kind>(schema)}));
            }
        }(),
        ...);
    return alternatives;
}

template <class Variant, class Names, std::size_t... I>
JsonShape describe_type_and_data(JsonSchema& schema, const Names& names, std::index_sequence<I...>) {
    return JsonShape::one_of(
        {JsonShape::object({{"type", JsonShape::literal(std::string(names[I]))},
                            {"data", describe_json<std::variant_alternative_t<I, Variant>>(schema)}})...});
}

}  // namespace json_detail

// The events of a channel, written {"type": the kind's name, "data": the kind's record}: one
// alternative per kind of `Variant`, named by `names` in the variant's order.
template <class Variant, class Names>
JsonShape describe_type_and_data(JsonSchema& schema, const Names& names) {
    return json_detail::describe_type_and_data<Variant>(
        schema, names, std::make_index_sequence<std::variant_size_v<Variant>>{});
}

template <class T>
JsonShape describe_record_as(JsonSchema& schema, std::string_view name) {
    const std::string shape_name(name.empty() ? json_detail::record_shape_name(json_record_of<T>.expecting)
                                              : name);
    // Described again when already known, so that two records under one name are caught; a record
    // still being described (reached through its own fields) is only referred to.
    if (schema.begin(shape_name) || schema.find(shape_name)->kind != JsonShapeKind::Any) {
        schema.define(shape_name, json_detail::describe_record_fields<T>(schema));
    }
    return JsonShape::named(shape_name);
}

// Registers `shape` under `name` and answers a reference to it.
JsonShape named_shape(JsonSchema& schema, const std::string& name, JsonShape shape);

template <class T>
JsonShape describe_json(JsonSchema& schema) {
    using namespace json_detail;
    if constexpr (HasCustomJsonDescribe<T>) {
        return json_describe(std::type_identity<T>{}, schema);
    } else if constexpr (HasCustomJsonWrite<T>) {
        static_assert(always_false<T>, "a type with its own json_write needs its own json_describe");
    } else if constexpr (std::is_same_v<T, bool>) {
        return JsonShape::of(JsonShapeKind::Boolean);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return JsonShape::of(JsonShapeKind::String);
    } else if constexpr (std::is_integral_v<T>) {
        return JsonShape::of(JsonShapeKind::Integer);
    } else if constexpr (std::is_same_v<T, Json>) {
        return JsonShape::of(JsonShapeKind::Any);
    } else if constexpr (is_optional<T>) {
        return JsonShape::wrap(JsonShapeKind::Nullable, describe_json<typename T::value_type>(schema));
    } else if constexpr (is_vector<T>) {
        return JsonShape::wrap(JsonShapeKind::Array, describe_json<typename T::value_type>(schema));
    } else if constexpr (is_string_map<T>) {
        return JsonShape::wrap(JsonShapeKind::Map, describe_json<typename T::mapped_type>(schema));
    } else if constexpr (HasJsonEnum<T>) {
        static_assert(!json_enum_of<T>.name.empty(),
                      "a described enumeration needs its name: json_enum_names<E>(...).named(\"E\")");
        return named_shape(schema, std::string(json_enum_of<T>.name),
                           JsonShape::literals(json_enum_of<T>.names));
    } else if constexpr (HasJsonTagged<T>) {
        using Variant = tagged_variant_t<T>;
        const std::string name(json_tagged_of<T>.name);
        if (schema.begin(name)) {
            schema.define(name, describe_tagged_kinds<T, Variant>(
                                    schema, std::make_index_sequence<std::variant_size_v<Variant>>{}));
        }
        return JsonShape::named(name);
    } else if constexpr (HasJsonRecord<T>) {
        return describe_record_as<T>(schema);
    } else {
        static_assert(always_false<T>, "no JSON description for this type");
    }
}

}  // namespace kestrow::utils
