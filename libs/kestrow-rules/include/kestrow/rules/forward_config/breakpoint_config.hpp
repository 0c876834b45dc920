#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::forward_config {

// At which stage a breakpoint stops.
enum class BreakpointMode : std::uint8_t { Request, Response, Both };

constexpr auto json_enum(std::type_identity<BreakpointMode>) {
    return utils::json_enum_names<BreakpointMode>("request", "response", "both")
        .accepting_empty_object()
        .named("BreakpointMode");
}

// The comparison of a breakpoint condition (inequality is "not_eq" here).
enum class BreakpointOperator : std::uint8_t { Eq, NotEq, Contains, NotContains, Gt, Gte, Lt, Lte, Exists };

constexpr auto json_enum(std::type_identity<BreakpointOperator>) {
    return utils::json_enum_names<BreakpointOperator>("eq", "not_eq", "contains", "not_contains", "gt", "gte",
                                                      "lt", "lte", "exists")
        .accepting_empty_object()
        .named("BreakpointOperator");
}

// One test at a breakpoint: `field` names "url", "method", "status", "body" or "header:<name>"; the
// texts are stored as written and interpreted by the engine.
struct BreakpointCondition {
    std::string field;
    BreakpointOperator op{BreakpointOperator::Eq};
    std::string value;

    bool operator==(const BreakpointCondition&) const = default;
};

constexpr auto json_record(std::type_identity<BreakpointCondition>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct BreakpointCondition",
                                 required_field("field", &BreakpointCondition::field),
                                 required_field("operator", &BreakpointCondition::op).named("operator"),
                                 utils::defaulted_field("value", &BreakpointCondition::value)};
}

// A further condition on the exchange; the logic is free text ("or" in any case means any-of).
struct BreakpointConditionGroup {
    std::optional<std::string> logic;
    std::vector<BreakpointCondition> conditions;

    bool operator==(const BreakpointConditionGroup&) const = default;
};

constexpr auto json_record(std::type_identity<BreakpointConditionGroup>) {
    return utils::JsonRecordDesc{"struct BreakpointConditionGroup",
                                 utils::optional_defaulted_field("logic", &BreakpointConditionGroup::logic),
                                 utils::defaulted_field("conditions", &BreakpointConditionGroup::conditions)};
}

}  // namespace kestrow::rules::forward_config
