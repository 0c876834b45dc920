#include "kestrow/core/breakpoint/breakpoint_decision.hpp"

#include <fmt/format.h>

#include "kestrow/utils/redact.hpp"

namespace kestrow::core::breakpoint {
namespace {

std::string json_quoted(std::string_view text) {
    std::string out;
    utils::append_json_string(out, text);
    return out;
}

std::string decision_optional_text(const std::optional<std::string>& value) {
    return value ? fmt::format("Some({})", json_quoted(*value)) : "None";
}

}  // namespace

std::string_view display_name(BreakpointDecisionAction action) {
    switch (action) {
        case BreakpointDecisionAction::Continue:
            return "Continue";
        case BreakpointDecisionAction::ContinueWithPatch:
            return "ContinueWithPatch";
        case BreakpointDecisionAction::Abort:
            break;
    }
    return "Abort";
}

std::string display_text(const BreakpointPatch& patch) {
    std::string headers = "None";
    if (patch.headers) {
        std::string list;
        for (const HeaderEntry& entry : *patch.headers) {
            if (!list.empty()) {
                list += ", ";
            }
            // The patch goes into the resolve log line, so credentials the user typed are masked there.
            list += fmt::format("HeaderEntry {{ name: {}, value: {} }}", json_quoted(entry.name),
                                json_quoted(utils::redact_header_value(entry.name, entry.value)));
        }
        headers = fmt::format("Some([{}])", list);
    }
    const std::string status = patch.status_code ? fmt::format("Some({})", *patch.status_code) : "None";
    return fmt::format(
        "BreakpointPatch {{ method: {}, url: {}, status_code: {}, status_message: {}, headers: {}, body: {} "
        "}}",
        decision_optional_text(patch.method),
        decision_optional_text(patch.url ? std::optional(utils::redact_url_userinfo(*patch.url))
                                         : std::nullopt),
        status, decision_optional_text(patch.status_message), headers, decision_optional_text(patch.body));
}

std::string display_text(const std::optional<BreakpointPatch>& patch) {
    return patch ? fmt::format("Some({})", display_text(*patch)) : "None";
}

}  // namespace kestrow::core::breakpoint
