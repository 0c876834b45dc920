#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::forward_config {

// How a text (host, path, one query parameter, one header) is tested.
enum class StringMatcherTypeConfig : std::uint8_t {
    Exact,     // equal byte for byte
    Wildcard,  // '*' any run, '?' one character, over the whole text; each '*' is a capture
    Regex,     // found anywhere unless anchored
    Exists,    // the item is present (always true for host and path)
    Template,  // "{name}" placeholders over the whole text, captured by name
};

constexpr auto json_enum(std::type_identity<StringMatcherTypeConfig>) {
    return utils::json_enum_names<StringMatcherTypeConfig>("exact", "wildcard", "regex", "exists", "template")
        .named("StringMatcherTypeConfig");
}

// JSON: {"type", "value"}, both required for every type ("exists" too).
struct StringMatcherConfig {
    StringMatcherTypeConfig matcher_type{StringMatcherTypeConfig::Exact};
    std::string value;

    bool operator==(const StringMatcherConfig&) const = default;
};

constexpr auto json_record(std::type_identity<StringMatcherConfig>) {
    using utils::required_field;
    return utils::JsonRecordDesc{
        "struct StringMatcherConfig",
        required_field("type", &StringMatcherConfig::matcher_type).named("matcher_type"),
        required_field("value", &StringMatcherConfig::value)};
}

}  // namespace kestrow::rules::forward_config

// Compiled once, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::StringMatcherConfig);
