#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kestrow/rules/forward_config/action_modes.hpp"
#include "kestrow/rules/throttle_config.hpp"

namespace kestrow::rules::forward_engine {

// What a forward, content or reject action resolved to. Rule application makes ForwardToUrl (the
// map-remote target), ReturnContent (inside TerminalAction::Forward) and Reject (inside
// TerminalAction::Reject); the other kinds exist for labels and printing.
struct ForwardActionResult {
    struct ForwardToUrl {
        // After template variables and captures.
        std::string url;
        bool follow_redirects{true};
        std::uint64_t timeout_ms{10000};
        std::optional<std::string> protocol;
        bool operator==(const ForwardToUrl&) const = default;
    };
    struct MapLocal {
        std::string file_path;
        std::optional<std::string> content_type;
        std::uint16_t status_code{200};
        std::optional<std::uint16_t> missing_status_code;
        std::optional<std::map<std::string, std::string>> headers;
        // The directory a "local_dir" rule maps: what is served must lie inside it once symbolic
        // links are resolved. Absent for a single mapped file.
        std::optional<std::string> root{};
        bool operator==(const MapLocal&) const = default;
    };
    struct ReturnContent {
        std::string content;
        std::optional<std::string> content_type;
        std::uint16_t status_code{200};
        std::optional<std::map<std::string, std::string>> headers;
        bool operator==(const ReturnContent&) const = default;
    };
    struct Reject {
        std::uint16_t status_code{0};
        std::optional<std::string> body;
        forward_config::RejectModeConfig mode{forward_config::RejectModeConfig::Response};
        bool operator==(const Reject&) const = default;
    };
    struct Throttle {
        ThrottleConfig config;
        bool operator==(const Throttle&) const = default;
    };
    struct Continue {
        bool operator==(const Continue&) const = default;
    };
    std::variant<ForwardToUrl, MapLocal, ReturnContent, Reject, Throttle, Continue> kind;

    // forward_to_url, map_local, return_content, forward_reject, forward_throttle, forward_continue.
    std::string_view label() const;

    bool operator==(const ForwardActionResult&) const = default;
};

// ReturnContent { content: "hi", content_type: None, status_code: 200, headers: None }; credential
// header values are redacted.
std::string debug_text(const ForwardActionResult& result);

// Where a response came from: made here for a rule, or received from the server.
enum class RuleResponseSource : std::uint8_t { Local, Remote };

// "Local" or "Remote".
std::string_view debug_name(RuleResponseSource source);

}  // namespace kestrow::rules::forward_engine
