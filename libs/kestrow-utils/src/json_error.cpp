#include "kestrow/utils/json_error.hpp"

#include <fmt/format.h>

#include "kestrow/utils/json_debug.hpp"

namespace kestrow::utils {

namespace {

std::string describe_float(double value) {
    std::string text = fmt::format("{}", value);
    // A whole number still reads as a floating point value: 404.0, not 404.
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace

std::string describe_integer(std::uint64_t value) {
    return fmt::format("integer `{}`", value);
}

std::string describe_integer(std::int64_t value) {
    return fmt::format("integer `{}`", value);
}

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_unsigned:
            return describe_integer(value.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return describe_integer(value.get<std::int64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", describe_float(value.get<double>()));
        case Json::value_t::string:
            return "string " + debug_quote(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    return "unknown value";
}

JsonError missing_field(std::string_view key) {
    return {fmt::format("missing field `{}`", key)};
}

JsonError invalid_type(const Json& found, std::string_view expected) {
    return invalid_type_described(describe_json_value(found), expected);
}

JsonError invalid_type_described(std::string_view found, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", found, expected)};
}

JsonError invalid_value(std::string_view found, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", found, expected)};
}

JsonError invalid_length(std::size_t length, std::string_view expected) {
    return {fmt::format("invalid length {}, expected {}", length, expected)};
}

JsonError unknown_variant(std::string_view value, std::span<const std::string_view> expected) {
    if (expected.empty()) {
        return {fmt::format("unknown variant `{}`, there are no variants", value)};
    }
    std::string list;
    if (expected.size() == 1) {
        list = fmt::format("`{}`", expected[0]);
    } else if (expected.size() == 2) {
        list = fmt::format("`{}` or `{}`", expected[0], expected[1]);
    } else {
        list = "one of ";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i > 0) {
                list += ", ";
            }
            list += fmt::format("`{}`", expected[i]);
        }
    }
    return {fmt::format("unknown variant `{}`, expected {}", value, list)};
}

JsonError untagged_mismatch(std::string_view type_name) {
    return {fmt::format("data did not match any variant of untagged enum {}", type_name)};
}

std::string expecting_elements(std::string_view what, std::size_t count) {
    return fmt::format("{} with {} element{}", what, count, count == 1 ? "" : "s");
}

}  // namespace kestrow::utils
