#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrow/core/header_map.hpp"
#include "kestrow/core/response_ssl_info.hpp"

namespace kestrow::core {

// The captured response of a session as an engine reports it ("Response information for hooks").
// Field order is the JSON key order.
struct ResponseInfo {
    // 0 while there is none.
    std::uint16_t status_code{0};
    std::optional<std::string> status_message;
    HeaderMap headers;
    std::vector<std::string> set_cookies;
    std::optional<std::string> http_version;
    std::optional<std::uint64_t> body_size;
    bool body_truncated{false};
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> body_storage;
    std::optional<std::string> body_type;
    std::optional<std::vector<std::uint8_t>> body;
    // Absent when the engine does not report it (never read as false).
    std::optional<bool> is_streaming;
    std::optional<bool> response_cancelled;
    // For a tunnel that was not decrypted; JSON key "ssl".
    std::optional<ResponseSslInfo> ssl;

    bool operator==(const ResponseInfo&) const = default;
};

// Written with all fourteen keys, absent values as null. Nothing reads it back.
constexpr auto json_record(std::type_identity<ResponseInfo>) {
    using utils::optional_field;
    using utils::required_field;
    return utils::JsonRecordDesc{"struct ResponseInfo",
                                 required_field("status_code", &ResponseInfo::status_code),
                                 optional_field("status_message", &ResponseInfo::status_message),
                                 required_field("headers", &ResponseInfo::headers),
                                 required_field("set_cookies", &ResponseInfo::set_cookies),
                                 optional_field("http_version", &ResponseInfo::http_version),
                                 optional_field("body_size", &ResponseInfo::body_size),
                                 required_field("body_truncated", &ResponseInfo::body_truncated),
                                 optional_field("content_length", &ResponseInfo::content_length),
                                 optional_field("body_storage", &ResponseInfo::body_storage),
                                 optional_field("body_type", &ResponseInfo::body_type),
                                 optional_field("body", &ResponseInfo::body),
                                 optional_field("is_streaming", &ResponseInfo::is_streaming),
                                 optional_field("response_cancelled", &ResponseInfo::response_cancelled),
                                 optional_field("ssl", &ResponseInfo::ssl)};
}

}  // namespace kestrow::core
