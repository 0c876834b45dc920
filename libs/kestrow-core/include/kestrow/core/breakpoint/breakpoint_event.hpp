#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrow/core/breakpoint/breakpoint_decision.hpp"
#include "kestrow/core/breakpoint/breakpoint_snapshot.hpp"
#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_shape.hpp"

// The three events of the breakpoint manager. Plain values; every reader gets its own copy. Keys are
// written in field order, absent values as null, never left out.
namespace kestrow::core::breakpoint {

// One stop that waits for the user.
struct BreakpointHitEvent {
    // Made by the manager; the Resolved event and the user's decision name the stop by it.
    std::string hit_id;
    std::optional<std::string> session_id;
    std::string rule_id;
    std::optional<std::string> rule_name;
    std::optional<std::string> action_id;
    BreakpointStage stage{BreakpointStage::Request};
    std::int32_t priority{0};
    // Never 0: the manager raises 0 to 1.
    std::uint16_t timeout_sec{1};
    std::optional<BreakpointRequestSnapshot> request;
    std::optional<BreakpointResponseSnapshot> response;
    std::optional<BreakpointRedirectContext> redirect_context;
    std::uint64_t timestamp_ms{0};

    bool operator==(const BreakpointHitEvent&) const = default;
};

// A stop that did not take place (too many were waiting).
struct BreakpointSkippedEvent {
    std::optional<std::string> session_id;
    std::string rule_id;
    std::optional<std::string> action_id;
    BreakpointStage stage{BreakpointStage::Request};
    // "skipped_overflow" when the limit of waiting stops was reached.
    std::string reason;
    std::uint64_t timestamp_ms{0};

    bool operator==(const BreakpointSkippedEvent&) const = default;
};

// The end of one stop.
struct BreakpointResolvedEvent {
    std::string hit_id;
    BreakpointStage stage{BreakpointStage::Request};
    BreakpointDecisionAction action{BreakpointDecisionAction::Continue};
    // True when the manager ended the stop itself; the action is then Continue.
    bool timeout{false};
    std::uint64_t timestamp_ms{0};

    bool operator==(const BreakpointResolvedEvent&) const = default;
};

// An event of the manager's channel: {"type": "Hit" | "Skipped" | "Resolved", "data": the record}.
struct BreakpointEvent {
    std::variant<BreakpointHitEvent, BreakpointSkippedEvent, BreakpointResolvedEvent> value;

    // "Hit", "Skipped" or "Resolved".
    std::string_view kind_name() const;

    bool operator==(const BreakpointEvent&) const = default;
};

void json_write(utils::JsonTextWriter& out, const BreakpointEvent& event);
void json_write(utils::JsonValueBuilder& out, const BreakpointEvent& event);
// The shape of what json_write writes.
utils::JsonShape json_describe(std::type_identity<BreakpointEvent>, utils::JsonSchema& schema);

// The kind followed by every field with its value, for log lines; credential header values and user
// information in URLs are masked.
std::string diagnostic_text(const BreakpointEvent& event);

constexpr auto json_record(std::type_identity<BreakpointHitEvent>) {
    using utils::optional_field;
    using utils::required_field;
    using E = BreakpointHitEvent;
    return utils::JsonRecordDesc{"struct BreakpointHitEvent",
                                 required_field("hit_id", &E::hit_id),
                                 optional_field("session_id", &E::session_id),
                                 required_field("rule_id", &E::rule_id),
                                 optional_field("rule_name", &E::rule_name),
                                 optional_field("action_id", &E::action_id),
                                 required_field("stage", &E::stage),
                                 required_field("priority", &E::priority),
                                 required_field("timeout_sec", &E::timeout_sec),
                                 optional_field("request", &E::request),
                                 optional_field("response", &E::response),
                                 optional_field("redirect_context", &E::redirect_context),
                                 required_field("timestamp_ms", &E::timestamp_ms)};
}

constexpr auto json_record(std::type_identity<BreakpointSkippedEvent>) {
    using utils::optional_field;
    using utils::required_field;
    using E = BreakpointSkippedEvent;
    return utils::JsonRecordDesc{"struct BreakpointSkippedEvent",
                                 optional_field("session_id", &E::session_id),
                                 required_field("rule_id", &E::rule_id),
                                 optional_field("action_id", &E::action_id),
                                 required_field("stage", &E::stage),
                                 required_field("reason", &E::reason),
                                 required_field("timestamp_ms", &E::timestamp_ms)};
}

constexpr auto json_record(std::type_identity<BreakpointResolvedEvent>) {
    using utils::optional_field;
    using utils::required_field;
    using E = BreakpointResolvedEvent;
    return utils::JsonRecordDesc{
        "struct BreakpointResolvedEvent",       required_field("hit_id", &E::hit_id),
        required_field("stage", &E::stage),     required_field("action", &E::action),
        required_field("timeout", &E::timeout), required_field("timestamp_ms", &E::timestamp_ms)};
}

}  // namespace kestrow::core::breakpoint
