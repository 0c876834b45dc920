#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "kestrow/utils/json_value.hpp"

namespace kestrow::utils {

// A reading failure of the JSON reader kit. The message is one of the fixed frames below; callers show
// it as it stands (command errors, data-file logs).
struct JsonError {
    std::string message;

    bool operator==(const JsonError&) const = default;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

// How a found value is named inside an error: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

// "integer `5`" / "integer `-5`".
std::string describe_integer(std::uint64_t value);
std::string describe_integer(std::int64_t value);

// "missing field `{key}`"
JsonError missing_field(std::string_view key);

// "invalid type: {found}, expected {expected}"
JsonError invalid_type(const Json& found, std::string_view expected);
JsonError invalid_type_described(std::string_view found, std::string_view expected);

// "invalid value: {found}, expected {expected}"
JsonError invalid_value(std::string_view found, std::string_view expected);

// "invalid length {length}, expected {expected}"
JsonError invalid_length(std::size_t length, std::string_view expected);

// "unknown variant `{value}`, expected {list}" where the list reads "`a`", "`a` or `b`" or
// "one of `a`, `b`, `c`".
JsonError unknown_variant(std::string_view value, std::span<const std::string_view> expected);

// "data did not match any variant of untagged enum {type_name}"
JsonError untagged_mismatch(std::string_view type_name);

// The expectation of an array form that is too short: "{what} with {count} element(s)".
std::string expecting_elements(std::string_view what, std::size_t count);

// The expectation of an array form that is too long.
inline constexpr std::string_view kFewerElementsInArray = "fewer elements in array";

}  // namespace kestrow::utils
