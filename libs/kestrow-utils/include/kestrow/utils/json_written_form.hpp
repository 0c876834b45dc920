#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "kestrow/utils/json_codec.hpp"

// Whether a JSON text is exactly what write_json gives for some value of a type: compact, keys of a
// record in declaration order, keys of a map in the map's order, strings escaped as the writer
// escapes them, integers in range and without leading zeros. Such a text reads back into a value
// that writes the same bytes again, so it can be carried on unchanged instead of being read and
// written anew. Any other text (valid JSON in another form, invalid JSON) answers false and is
// left to the reader. Looks at the text only; allocates only for map keys that carry escapes.
namespace kestrow::utils {

namespace json_written_detail {

// Reads the bytes the string writer emits for one string (quotes included) and appends the text
// it stands for to `decoded` when not null.
bool scan_string(std::string_view& text, std::string* decoded);
// An integer in [min, max] as the integer writers print it.
bool scan_integer(std::string_view& text, std::int64_t min, std::uint64_t max);
bool scan_literal(std::string_view& text, std::string_view literal);

template <class T>
bool scan(std::string_view& text);

// Maps in std::string's own order, the order the checks below compare keys in.
template <class T>
inline constexpr bool is_ordered_string_map = false;
template <class V, class A>
inline constexpr bool is_ordered_string_map<std::map<std::string, V, std::less<std::string>, A>> = true;

template <class T>
bool scan_record(std::string_view& text) {
    if (!scan_literal(text, "{"))
        return false;
    bool ok = true;
    bool first = true;
    json_detail::for_each_indexed(json_record_of<T>.fields, [&](auto, const auto& field) {
        if (!ok)
            return;
        using Member = typename std::remove_cvref_t<decltype(field)>::Member;
        // A field read by its own reader may read a value other than the one it was written from.
        ok = field.reader == nullptr && (first || scan_literal(text, ",")) && scan_literal(text, "\"") &&
             scan_literal(text, field.key) && scan_literal(text, "\":") && scan<Member>(text);
        first = false;
    });
    return ok && scan_literal(text, "}");
}

template <class T>
bool scan(std::string_view& text) {
    using namespace json_detail;
    if constexpr (std::is_same_v<T, bool>) {
        return scan_literal(text, "true") || scan_literal(text, "false");
    } else if constexpr (std::is_same_v<T, std::string>) {
        return scan_string(text, nullptr);
    } else if constexpr (std::is_integral_v<T>) {
        return scan_integer(text, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                            static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
    } else if constexpr (is_optional<T>) {
        return scan_literal(text, "null") || scan<typename T::value_type>(text);
    } else if constexpr (is_vector<T>) {
        if (!scan_literal(text, "["))
            return false;
        if (scan_literal(text, "]"))
            return true;
        do {
            if (!scan<typename T::value_type>(text))
                return false;
        } while (scan_literal(text, ","));
        return scan_literal(text, "]");
    } else if constexpr (is_ordered_string_map<T>) {
        // A map is written in its own order, so each key must sort after the one before it.
        if (!scan_literal(text, "{"))
            return false;
        if (scan_literal(text, "}"))
            return true;
        std::string previous;
        std::string key;
        bool first = true;
        do {
            key.clear();
            if (!scan_string(text, &key) || (!first && !(previous < key)) || !scan_literal(text, ":") ||
                !scan<typename T::mapped_type>(text))
                return false;
            previous.swap(key);
            first = false;
        } while (scan_literal(text, ","));
        return scan_literal(text, "}");
    } else if constexpr (HasJsonRecord<T> && !HasCustomJsonWrite<T> && !HasCustomJsonRead<T>) {
        return scan_record<T>(text);
    } else {
        static_assert(always_false<T>, "no written-form check for this type");
    }
}

}  // namespace json_written_detail

template <class T>
bool is_written_json(std::string_view text) {
    return json_written_detail::scan<T>(text) && text.empty();
}

// Writes a record as write_json does, except that `field_writer(key, value)` may write the value of
// any field itself (after its key) and answer true; answering false leaves it to write_json.
template <class T, JsonOutput W, class FieldWriter>
void write_record_with(W& out, const T& record, FieldWriter&& field_writer) {
    out.begin_object();
    json_detail::for_each_indexed(json_record_of<T>.fields, [&](auto, const auto& field) {
        out.key(field.key);
        if (!field_writer(field.key, record.*(field.member)))
            write_json(out, record.*(field.member));
    });
    out.end_object();
}

}  // namespace kestrow::utils
