#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::forward_config {

// How the conditions of a response filter are joined.
enum class ResponseFilterLogicConfig : std::uint8_t { Or, And };

constexpr auto json_enum(std::type_identity<ResponseFilterLogicConfig>) {
    return utils::json_enum_names<ResponseFilterLogicConfig>("or", "and").named("ResponseFilterLogicConfig");
}

// The comparison of one response condition. "eq" and "equals" are distinct values, both kept.
enum class ResponseFilterComparisonConfig : std::uint8_t {
    Eq,
    Neq,
    Gt,
    Lt,
    Gte,
    Lte,
    Contains,
    Equals,
    Exists,
    Regex
};

constexpr auto json_enum(std::type_identity<ResponseFilterComparisonConfig>) {
    return utils::json_enum_names<ResponseFilterComparisonConfig>("eq", "neq", "gt", "lt", "gte", "lte",
                                                                  "contains", "equals", "exists", "regex")
        .accepting_empty_object()
        .named("ResponseFilterComparisonConfig");
}

// Where a response came from: made by a rule action here, or received from the server.
enum class ResponseSourceConfig : std::uint8_t { Local, Remote };

constexpr auto json_enum(std::type_identity<ResponseSourceConfig>) {
    return utils::json_enum_names<ResponseSourceConfig>("local", "remote")
        .accepting_empty_object()
        .named("ResponseSourceConfig");
}

// The kinds of a response condition (see ResponseConditionConfig).
namespace response_condition {

// The status code compared as a number.
struct Status {
    ResponseFilterComparisonConfig op{ResponseFilterComparisonConfig::Eq};
    std::int32_t value{0};
    bool operator==(const Status&) const = default;
};

// The header named `key` (case-insensitive); `value` absent is used with "exists".
struct Header {
    std::string key;
    ResponseFilterComparisonConfig op{ResponseFilterComparisonConfig::Eq};
    std::optional<std::string> value;
    bool operator==(const Header&) const = default;
};

struct ContentType {
    ResponseFilterComparisonConfig op{ResponseFilterComparisonConfig::Eq};
    std::string value;
    bool operator==(const ContentType&) const = default;
};

struct Body {
    ResponseFilterComparisonConfig op{ResponseFilterComparisonConfig::Eq};
    std::string value;
    bool operator==(const Body&) const = default;
};

struct ResponseSource {
    ResponseFilterComparisonConfig op{ResponseFilterComparisonConfig::Eq};
    ResponseSourceConfig value{ResponseSourceConfig::Local};
    bool operator==(const ResponseSource&) const = default;
};

constexpr auto json_record(std::type_identity<Status>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct variant ResponseConditionConfig::Status",
                                 required_field("op", &Status::op), required_field("value", &Status::value)};
}

constexpr auto json_record(std::type_identity<Header>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct variant ResponseConditionConfig::Header",
                                 required_field("key", &Header::key), required_field("op", &Header::op),
                                 utils::optional_field("value", &Header::value)};
}

constexpr auto json_record(std::type_identity<ContentType>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct variant ResponseConditionConfig::ContentType",
                                 required_field("op", &ContentType::op),
                                 required_field("value", &ContentType::value)};
}

constexpr auto json_record(std::type_identity<Body>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct variant ResponseConditionConfig::Body",
                                 required_field("op", &Body::op), required_field("value", &Body::value)};
}

constexpr auto json_record(std::type_identity<ResponseSource>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct variant ResponseConditionConfig::ResponseSource",
                                 required_field("op", &ResponseSource::op),
                                 required_field("value", &ResponseSource::value)};
}

}  // namespace response_condition

// One condition on a response, tagged by "field": "status", "header", "content_type", "body" or
// "response_source".
struct ResponseConditionConfig {
    using Status = response_condition::Status;
    using Header = response_condition::Header;
    using ContentType = response_condition::ContentType;
    using Body = response_condition::Body;
    using ResponseSource = response_condition::ResponseSource;

    std::variant<Status, Header, ContentType, Body, ResponseSource> kind;

    bool operator==(const ResponseConditionConfig&) const = default;
};

constexpr auto json_tagged(std::type_identity<ResponseConditionConfig>) {
    return utils::JsonTaggedDesc{
        "ResponseConditionConfig", "field", &ResponseConditionConfig::kind,
        std::array<std::string_view, 5>{"status", "header", "content_type", "body", "response_source"}};
}

// The conditions a response must meet for a rule's response-stage work; an empty list passes.
struct ResponseFilterConfig {
    ResponseFilterLogicConfig logic{ResponseFilterLogicConfig::And};
    std::vector<ResponseConditionConfig> conditions;

    bool operator==(const ResponseFilterConfig&) const = default;
};

constexpr auto json_record(std::type_identity<ResponseFilterConfig>) {
    using utils::defaulted_field;
    return utils::JsonRecordDesc{"struct ResponseFilterConfig",
                                 defaulted_field("logic", &ResponseFilterConfig::logic),
                                 defaulted_field("conditions", &ResponseFilterConfig::conditions)};
}

}  // namespace kestrow::rules::forward_config

// Compiled once each, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::ResponseFilterConfig);
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::ResponseConditionConfig);
