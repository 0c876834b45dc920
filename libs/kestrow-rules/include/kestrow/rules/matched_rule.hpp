#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules {

// One forward rule that matched a request, in a form meant for display. It owns its texts and keeps
// no reference to the rule, so later edits of the rule never change records already made.
struct MatchedRule {
    std::string rule_id;
    // The rule's description; absent only in records read back without it.
    std::optional<std::string> rule_name;
    // One short text per declared condition of the rule.
    std::vector<std::string> matched_conditions;
    // The kind of the rule's first action ("forward", "delay", ...), or "unknown".
    std::string action_type;

    bool operator==(const MatchedRule&) const = default;
};

// {"rule_id","rule_name","matched_conditions","action_type"}; reading needs all but "rule_name".
constexpr auto json_record(std::type_identity<MatchedRule>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct MatchedRule", required_field("rule_id", &MatchedRule::rule_id),
                                 utils::optional_field("rule_name", &MatchedRule::rule_name),
                                 required_field("matched_conditions", &MatchedRule::matched_conditions),
                                 required_field("action_type", &MatchedRule::action_type)};
}

}  // namespace kestrow::rules
