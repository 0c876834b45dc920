#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrow/core/header_map.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::core {

// The captured request of a session as an engine reports it ("Request information for hooks").
// Field order is the JSON key order.
struct RequestInfo {
    std::string method;
    // The request target as a full URL.
    std::string url;
    HeaderMap headers;
    std::optional<std::string> http_version;
    std::optional<std::uint64_t> body_size;
    // The captured body holds less than the body on the wire.
    bool body_truncated{false};
    std::optional<std::uint64_t> content_length;
    // "memory", the body file's path, or "none".
    std::optional<std::string> body_storage;
    // "json", "xml", "html", "text", "form", "multipart", "binary", "image", "video", "audio".
    std::optional<std::string> body_type;
    // The captured bytes when carried inline; written as an array of byte values.
    std::optional<std::vector<std::uint8_t>> body;

    bool operator==(const RequestInfo&) const = default;
};

// Written with all ten keys, absent values as null. Nothing reads it back.
constexpr auto json_record(std::type_identity<RequestInfo>) {
    using utils::optional_field;
    using utils::required_field;
    return utils::JsonRecordDesc{"struct RequestInfo",
                                 required_field("method", &RequestInfo::method),
                                 required_field("url", &RequestInfo::url),
                                 required_field("headers", &RequestInfo::headers),
                                 optional_field("http_version", &RequestInfo::http_version),
                                 optional_field("body_size", &RequestInfo::body_size),
                                 required_field("body_truncated", &RequestInfo::body_truncated),
                                 optional_field("content_length", &RequestInfo::content_length),
                                 optional_field("body_storage", &RequestInfo::body_storage),
                                 optional_field("body_type", &RequestInfo::body_type),
                                 optional_field("body", &RequestInfo::body)};
}

}  // namespace kestrow::core
