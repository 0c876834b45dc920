#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrow/core/breakpoint/breakpoint_snapshot.hpp"

namespace kestrow::core::breakpoint {

// The body fields of a snapshot, as the engines copy them into it.
struct BodyPreview {
    BodyPreviewKind body_kind{BodyPreviewKind::Unknown};
    // Absent when no body was given.
    std::optional<std::uint64_t> body_size;
    // The media type from Content-Type: before the first ";", trimmed, lower-cased.
    std::optional<std::string> content_type;
    // The whole body for Text, the empty text for Empty.
    std::optional<std::string> body_text;
    // The whole body in standard base64 for Binary.
    std::optional<std::string> body_base64;

    bool operator==(const BodyPreview&) const = default;
};

// How the paused body is shown: none -> Unknown, no bytes -> Empty, then Binary when the media type is a
// binary one or the bytes do not look like text, else Text when the whole body is UTF-8, else Binary.
// Covers the whole body it is given, without any size limit.
BodyPreview build_breakpoint_body_preview(const std::vector<HeaderEntry>& headers,
                                          std::optional<std::span<const std::uint8_t>> body);

// True when the bytes do not look like text: a 0 byte anywhere, or a first 4096 bytes that are not
// UTF-8 or hold more than 5 % control characters (tab, line feed and carriage return do not count).
// A multi-byte character cut by the 4096-byte sample boundary is not held against the text.
bool looks_like_binary_bytes(std::span<const std::uint8_t> bytes);

}  // namespace kestrow::core::breakpoint
