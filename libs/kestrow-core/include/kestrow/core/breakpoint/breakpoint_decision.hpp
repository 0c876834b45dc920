#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/core/breakpoint/header_entry.hpp"
#include "kestrow/utils/json_codec.hpp"

// The user's decision for a waiting stop and the manager's one setting.
namespace kestrow::core::breakpoint {

enum class BreakpointDecisionAction : std::uint8_t { Continue = 0, ContinueWithPatch = 1, Abort = 2 };

// Read from the exact text or {"<text>": null}; written as its text.
constexpr auto json_enum(std::type_identity<BreakpointDecisionAction>) {
    return utils::json_enum_names<BreakpointDecisionAction>("continue", "continue_with_patch", "abort")
        .named("BreakpointDecisionAction");
}

// "Continue", "ContinueWithPatch" or "Abort", for log lines.
std::string_view display_name(BreakpointDecisionAction action);

// Replacement values for parts of the paused message; an absent field leaves that part alone.
struct BreakpointPatch {
    std::optional<std::string> method;
    std::optional<std::string> url;
    std::optional<std::uint16_t> status_code;
    std::optional<std::string> status_message;
    // The complete new header list; an empty list means a message without headers.
    std::optional<std::vector<HeaderEntry>> headers;
    // The new body as text (its UTF-8 bytes become the body).
    std::optional<std::string> body;

    bool operator==(const BreakpointPatch&) const = default;
};

constexpr auto json_record(std::type_identity<BreakpointPatch>) {
    using P = BreakpointPatch;
    using utils::optional_field;
    return utils::JsonRecordDesc{"struct BreakpointPatch",
                                 optional_field("method", &P::method),
                                 optional_field("url", &P::url),
                                 optional_field("status_code", &P::status_code),
                                 optional_field("status_message", &P::status_message),
                                 optional_field("headers", &P::headers),
                                 optional_field("body", &P::body)};
}

// "BreakpointPatch { method: Some(\"GET\"), url: None, ... }", for log lines; credential header values
// and user information in the URL are masked.
std::string display_text(const BreakpointPatch& patch);
// The patch's display text marked as present, or "None".
std::string display_text(const std::optional<BreakpointPatch>& patch);

// The user's decision for one waiting stop. The reader does not tie the patch to the action.
struct BreakpointDecisionRequest {
    std::string hit_id;
    BreakpointDecisionAction action{BreakpointDecisionAction::Continue};
    std::optional<BreakpointPatch> patch;

    bool operator==(const BreakpointDecisionRequest&) const = default;
};

// Object (patch may be missing or null) or an array of exactly three elements.
constexpr auto json_record(std::type_identity<BreakpointDecisionRequest>) {
    using D = BreakpointDecisionRequest;
    return utils::JsonRecordDesc{
        "struct BreakpointDecisionRequest", utils::required_field("hit_id", &D::hit_id),
        utils::required_field("action", &D::action), utils::optional_field("patch", &D::patch)};
}

// The manager's setting: the most stops that may wait at once (0 is treated as 1 when waiting).
struct BreakpointRuntimeConfig {
    std::uint64_t max_pending{5};

    bool operator==(const BreakpointRuntimeConfig&) const = default;
};

constexpr auto json_record(std::type_identity<BreakpointRuntimeConfig>) {
    return utils::JsonRecordDesc{"struct BreakpointRuntimeConfig",
                                 utils::required_field("max_pending", &BreakpointRuntimeConfig::max_pending)};
}

}  // namespace kestrow::core::breakpoint
