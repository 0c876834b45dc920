#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrow/rules/forward_config/response_filter_config.hpp"
#include "kestrow/rules/forward_engine/forward_action_result.hpp"

namespace kestrow::rules::forward_engine {

// The view of a response that a filter is evaluated on, built by the caller.
struct ResponseFilterInput {
    // In the order the caller keeps them; a condition looks at the first header of its name.
    std::vector<std::pair<std::string, std::string>> headers;
    // The body when the caller has it.
    std::optional<std::string> body;
    std::uint16_t status{0};
    RuleResponseSource source{RuleResponseSource::Remote};
};

struct ResponseFilterEvalResult {
    bool matched{false};
    // One line per condition in order, or the single line "empty_conditions".
    std::vector<std::string> reasons;

    bool operator==(const ResponseFilterEvalResult&) const = default;
};

// Whether a rule's response-stage work applies to this response. Every condition is evaluated (also
// when the outcome is already decided) and leaves a reason line; a condition that cannot be evaluated
// is false. Never fails.
ResponseFilterEvalResult evaluate_response_filter(const forward_config::ResponseFilterConfig& filter,
                                                  const ResponseFilterInput& response);

// The byte-wise, case-sensitive text comparison shared by the header, content-type and body
// conditions. Text has no ordering: gt, lt, gte and lte never hold.
bool compare_string(const std::optional<std::string_view>& actual,
                    forward_config::ResponseFilterComparisonConfig op,
                    const std::optional<std::string_view>& expected);

}  // namespace kestrow::rules::forward_engine
