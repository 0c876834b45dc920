#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/core/breakpoint/header_entry.hpp"
#include "kestrow/utils/json_codec.hpp"

// The paused message as the interface sees it. Keys are written in field order, absent values as null.
namespace kestrow::core::breakpoint {

enum class BreakpointStage : std::uint8_t { Request = 0, Response = 1 };

constexpr auto json_enum(std::type_identity<BreakpointStage>) {
    return utils::json_enum_names<BreakpointStage>("request", "response").named("BreakpointStage");
}

// "Request" or "Response", for log lines.
constexpr std::string_view diagnostic_name(BreakpointStage stage) {
    return stage == BreakpointStage::Request ? "Request" : "Response";
}

// How a snapshot shows its body (see body_preview.hpp).
enum class BodyPreviewKind : std::uint8_t { Text = 0, Binary = 1, Empty = 2, Unknown = 3 };

constexpr auto json_enum(std::type_identity<BodyPreviewKind>) {
    return utils::json_enum_names<BodyPreviewKind>("text", "binary", "empty", "unknown")
        .named("BodyPreviewKind");
}

// The request at the moment the breakpoint fires.
struct BreakpointRequestSnapshot {
    std::string method;
    std::string url;
    std::vector<HeaderEntry> headers;
    BodyPreviewKind body_kind{BodyPreviewKind::Unknown};
    std::optional<std::uint64_t> body_size;
    std::optional<std::string> content_type;
    std::optional<std::string> body_text;
    std::optional<std::string> body_base64;
    // The editable body text; the engines set it to body_text.
    std::optional<std::string> body;

    bool operator==(const BreakpointRequestSnapshot&) const = default;
};

// The response at the moment the breakpoint fires.
struct BreakpointResponseSnapshot {
    std::uint16_t status_code{0};
    std::optional<std::string> status_message;
    std::vector<HeaderEntry> headers;
    BodyPreviewKind body_kind{BodyPreviewKind::Unknown};
    std::optional<std::uint64_t> body_size;
    std::optional<std::string> content_type;
    std::optional<std::string> body_text;
    std::optional<std::string> body_base64;
    std::optional<std::string> body;

    bool operator==(const BreakpointResponseSnapshot&) const = default;
};

// The redirect the proxy was following itself when the breakpoint fired.
struct BreakpointRedirectContext {
    std::string source_url;
    std::string location;
    std::uint16_t status_code{0};
    // Hop counts above 65535 are stored as 65535.
    std::uint16_t hop_index{0};

    bool operator==(const BreakpointRedirectContext&) const = default;
};

constexpr auto json_record(std::type_identity<BreakpointRequestSnapshot>) {
    using S = BreakpointRequestSnapshot;
    return utils::JsonRecordDesc{"struct BreakpointRequestSnapshot",
                                 utils::required_field("method", &S::method),
                                 utils::required_field("url", &S::url),
                                 utils::required_field("headers", &S::headers),
                                 utils::required_field("body_kind", &S::body_kind),
                                 utils::optional_field("body_size", &S::body_size),
                                 utils::optional_field("content_type", &S::content_type),
                                 utils::optional_field("body_text", &S::body_text),
                                 utils::optional_field("body_base64", &S::body_base64),
                                 utils::optional_field("body", &S::body)};
}

constexpr auto json_record(std::type_identity<BreakpointResponseSnapshot>) {
    using S = BreakpointResponseSnapshot;
    return utils::JsonRecordDesc{"struct BreakpointResponseSnapshot",
                                 utils::required_field("status_code", &S::status_code),
                                 utils::optional_field("status_message", &S::status_message),
                                 utils::required_field("headers", &S::headers),
                                 utils::required_field("body_kind", &S::body_kind),
                                 utils::optional_field("body_size", &S::body_size),
                                 utils::optional_field("content_type", &S::content_type),
                                 utils::optional_field("body_text", &S::body_text),
                                 utils::optional_field("body_base64", &S::body_base64),
                                 utils::optional_field("body", &S::body)};
}

constexpr auto json_record(std::type_identity<BreakpointRedirectContext>) {
    using R = BreakpointRedirectContext;
    return utils::JsonRecordDesc{"struct BreakpointRedirectContext",
                                 utils::required_field("source_url", &R::source_url),
                                 utils::required_field("location", &R::location),
                                 utils::required_field("status_code", &R::status_code),
                                 utils::required_field("hop_index", &R::hop_index)};
}

}  // namespace kestrow::core::breakpoint
