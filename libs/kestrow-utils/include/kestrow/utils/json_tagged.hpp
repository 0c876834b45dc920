#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "kestrow/utils/json_codec_fwd.hpp"
#include "kestrow/utils/json_record.hpp"

// Internally tagged unions: one JSON object whose tag key names the kind, with the kind's own keys
// beside it. The C++ type is a struct holding a std::variant of record types; declared next to it:
//
//   constexpr auto json_tagged(std::type_identity<RuleActionConfig>) {
//       return JsonTaggedDesc{"RuleActionConfig", "type", &RuleActionConfig::kind,
//                             std::array<std::string_view, 10>{"forward", ...}};
//   }
//
// Reading takes the whole object first, so the tag may stand anywhere; the other keys are read as the
// chosen kind's record. The array form puts the tag first and the kind's fields after it. Writing puts
// the tag first and then every field of the kind.
namespace kestrow::utils {

template <class U, class V, std::size_t N>
struct JsonTaggedDesc {
    std::string_view name;     // type name used in "internally tagged enum {name}"
    std::string_view tag_key;  // "type", "field", "op"
    V U::*variant;
    std::array<std::string_view, N> tags;
    // A non-negative integer selects the kind by its position (only some unions allow it).
    bool accepts_index = false;

    constexpr JsonTaggedDesc accepting_index() const {
        JsonTaggedDesc copy = *this;
        copy.accepts_index = true;
        return copy;
    }
};

// Spelled out for compilers that do not deduce an aggregate's arguments by themselves (clang 16).
template <class U, class V, std::size_t N>
JsonTaggedDesc(std::string_view, std::string_view, V U::*, std::array<std::string_view, N>)
    -> JsonTaggedDesc<U, V, N>;
template <class U, class V, std::size_t N>
JsonTaggedDesc(std::string_view, std::string_view, V U::*, std::array<std::string_view, N>, bool)
    -> JsonTaggedDesc<U, V, N>;

template <class T>
concept HasJsonTagged = requires {
    json_tagged(std::type_identity<T>{});
};

template <HasJsonTagged T>
inline constexpr auto json_tagged_of = json_tagged(std::type_identity<T>{});

namespace json_detail {

template <class U>
JsonResult<std::size_t> read_tag(const Json& tag) {
    constexpr const auto& desc = json_tagged_of<U>;
    if (tag.is_string()) {
        const auto& text = tag.get_ref<const std::string&>();
        for (std::size_t i = 0; i < desc.tags.size(); ++i) {
            if (desc.tags[i] == text) {
                return i;
            }
        }
        return std::unexpected(unknown_variant(text, desc.tags));
    }
    if (desc.accepts_index && tag.is_number_integer() &&
        (tag.is_number_unsigned() || tag.get<std::int64_t>() >= 0)) {
        const auto index = tag.get<std::uint64_t>();
        if (index < desc.tags.size()) {
            return static_cast<std::size_t>(index);
        }
        return std::unexpected(kestrow::utils::invalid_value(
            describe_integer(index), fmt::format("variant index 0 <= i < {}", desc.tags.size())));
    }
    return std::unexpected(invalid_type(tag, "variant identifier"));
}

template <class U>
using tagged_variant_t = std::remove_cvref_t<decltype(std::declval<U&>().*(json_tagged_of<U>.variant))>;

// Reads kind number I from `source`: the object itself, or the elements after the tag.
template <class U, std::size_t I, class Source>
[[gnu::noinline]] JsonResult<U> read_kind_at(const Source& source) {
    using Variant = tagged_variant_t<U>;
    using Kind = std::variant_alternative_t<I, Variant>;
    auto kind = [&] {
        if constexpr (std::is_same_v<Source, Json>) {
            return read_record_object<Kind>(source);
        } else {
            return read_record_elements<Kind>(source);
        }
    }();
    if (!kind) {
        return std::unexpected(std::move(kind.error()));
    }
    U out{};
    out.*(json_tagged_of<U>.variant) = Variant(std::in_place_index<I>, std::move(*kind));
    return out;
}

template <class U, class Source, std::size_t... I>
JsonResult<U> read_kind(std::size_t index, const Source& source, std::index_sequence<I...>) {
    using Reader = JsonResult<U> (*)(const Source&);
    static constexpr Reader readers[] = {&read_kind_at<U, I, Source>...};
    return readers[index](source);
}

template <class U, class Source>
JsonResult<U> read_kind(std::size_t index, const Source& source) {
    return read_kind<U>(index, source, std::make_index_sequence<std::variant_size_v<tagged_variant_t<U>>>{});
}

template <class U>
[[gnu::noinline]] JsonResult<U> read_tagged(const Json& value) {
    constexpr const auto& desc = json_tagged_of<U>;
    if (value.is_object()) {
        const auto tag = value.find(desc.tag_key);
        if (tag == value.end()) {
            return std::unexpected(missing_field(desc.tag_key));
        }
        auto index = read_tag<U>(*tag);
        if (!index) {
            return std::unexpected(std::move(index.error()));
        }
        return read_kind<U>(*index, value);
    }
    if (value.is_array()) {
        const auto& elements = value.get_ref<const Json::array_t&>();
        if (elements.empty()) {
            return std::unexpected(missing_field(desc.tag_key));
        }
        auto index = read_tag<U>(elements.front());
        if (!index) {
            return std::unexpected(std::move(index.error()));
        }
        const std::span<const Json> rest(elements.data() + 1, elements.size() - 1);
        return read_kind<U>(*index, rest);
    }
    return std::unexpected(invalid_type(value, fmt::format("internally tagged enum {}", desc.name)));
}

template <class U, JsonOutput W>
[[gnu::noinline]] void write_tagged(W& out, const U& value) {
    constexpr const auto& desc = json_tagged_of<U>;
    const auto& variant = value.*(desc.variant);
    out.begin_object();
    out.key(desc.tag_key);
    out.string(desc.tags[variant.index()]);
    std::visit([&](const auto& kind) { write_record_fields(out, kind); }, variant);
    out.end_object();
}

}  // namespace json_detail

}  // namespace kestrow::utils
