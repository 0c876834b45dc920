#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kestrow/rules/forward_config/json_patch_operation_config.hpp"
#include "kestrow/rules/forward_config/modify_entries.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::forward_config {

// The kinds of a response modify operation (see ModifyResponseOperationConfig). No field has a default:
// optional fields are absent when missing or null, and absent is written as null.
namespace modify_response_operation {

// New status code and/or reason phrase; an absent field leaves its part unchanged.
struct RewriteResponseStatus {
    std::optional<std::uint16_t> status_code;
    std::optional<std::string> status_message;
    bool operator==(const RewriteResponseStatus&) const = default;
};

struct SetResponseHeaders {
    std::vector<ModifyHeaderEntryConfig> entries;
    bool operator==(const SetResponseHeaders&) const = default;
};

struct RemoveResponseHeaders {
    std::vector<std::string> keys;
    bool operator==(const RemoveResponseHeaders&) const = default;
};

struct RenameResponseHeaders {
    std::vector<RenameHeaderEntryConfig> entries;
    bool operator==(const RenameResponseHeaders&) const = default;
};

// `content` becomes the body; `body_type` and `form_entries` are only stored and handed back.
struct ReplaceResponseBody {
    ReplaceBodyTypeConfig body_type{ReplaceBodyTypeConfig::Json};
    std::string content;
    std::optional<std::vector<ModifyHeaderEntryConfig>> form_entries;
    std::optional<std::string> content_type;
    bool operator==(const ReplaceResponseBody&) const = default;
};

struct PatchJsonResponseBody {
    std::vector<JsonPatchOperationConfig> operations;
    bool operator==(const PatchJsonResponseBody&) const = default;
};

// Absent `use_regex` counts as false, absent `replace_all` as true.
struct TextReplaceResponseBody {
    std::string find;
    std::string replace;
    std::optional<bool> use_regex;
    std::optional<bool> replace_all;
    bool operator==(const TextReplaceResponseBody&) const = default;
};

constexpr auto json_record(std::type_identity<RewriteResponseStatus>) {
    using utils::optional_field;
    return utils::JsonRecordDesc{"struct variant ModifyResponseOperationConfig::RewriteResponseStatus",
                                 optional_field("statusCode", &RewriteResponseStatus::status_code),
                                 optional_field("statusMessage", &RewriteResponseStatus::status_message)};
}

constexpr auto json_record(std::type_identity<SetResponseHeaders>) {
    return utils::JsonRecordDesc{"struct variant ModifyResponseOperationConfig::SetResponseHeaders",
                                 utils::required_field("entries", &SetResponseHeaders::entries)};
}

constexpr auto json_record(std::type_identity<RemoveResponseHeaders>) {
    return utils::JsonRecordDesc{"struct variant ModifyResponseOperationConfig::RemoveResponseHeaders",
                                 utils::required_field("keys", &RemoveResponseHeaders::keys)};
}

constexpr auto json_record(std::type_identity<RenameResponseHeaders>) {
    return utils::JsonRecordDesc{"struct variant ModifyResponseOperationConfig::RenameResponseHeaders",
                                 utils::required_field("entries", &RenameResponseHeaders::entries)};
}

constexpr auto json_record(std::type_identity<ReplaceResponseBody>) {
    using utils::optional_field;
    using utils::required_field;
    return utils::JsonRecordDesc{"struct variant ModifyResponseOperationConfig::ReplaceResponseBody",
                                 required_field("bodyType", &ReplaceResponseBody::body_type),
                                 required_field("content", &ReplaceResponseBody::content),
                                 optional_field("formEntries", &ReplaceResponseBody::form_entries),
                                 optional_field("contentType", &ReplaceResponseBody::content_type)};
}

constexpr auto json_record(std::type_identity<PatchJsonResponseBody>) {
    return utils::JsonRecordDesc{"struct variant ModifyResponseOperationConfig::PatchJsonResponseBody",
                                 utils::required_field("operations", &PatchJsonResponseBody::operations)};
}

constexpr auto json_record(std::type_identity<TextReplaceResponseBody>) {
    using utils::optional_field;
    using utils::required_field;
    return utils::JsonRecordDesc{"struct variant ModifyResponseOperationConfig::TextReplaceResponseBody",
                                 required_field("find", &TextReplaceResponseBody::find),
                                 required_field("replace", &TextReplaceResponseBody::replace),
                                 optional_field("useRegex", &TextReplaceResponseBody::use_regex),
                                 optional_field("replaceAll", &TextReplaceResponseBody::replace_all)};
}

}  // namespace modify_response_operation

// One edit of a response on its way to the client, tagged by "type" (the kind's string or its
// position 0..6).
struct ModifyResponseOperationConfig {
    using RewriteResponseStatus = modify_response_operation::RewriteResponseStatus;
    using SetResponseHeaders = modify_response_operation::SetResponseHeaders;
    using RemoveResponseHeaders = modify_response_operation::RemoveResponseHeaders;
    using RenameResponseHeaders = modify_response_operation::RenameResponseHeaders;
    using ReplaceResponseBody = modify_response_operation::ReplaceResponseBody;
    using PatchJsonResponseBody = modify_response_operation::PatchJsonResponseBody;
    using TextReplaceResponseBody = modify_response_operation::TextReplaceResponseBody;

    std::variant<RewriteResponseStatus, SetResponseHeaders, RemoveResponseHeaders, RenameResponseHeaders,
                 ReplaceResponseBody, PatchJsonResponseBody, TextReplaceResponseBody>
        kind;

    bool operator==(const ModifyResponseOperationConfig&) const = default;
};

constexpr auto json_tagged(std::type_identity<ModifyResponseOperationConfig>) {
    return utils::JsonTaggedDesc{
        "ModifyResponseOperationConfig", "type", &ModifyResponseOperationConfig::kind,
        std::array<std::string_view, 7>{"rewrite_response_status", "set_response_headers",
                                        "remove_response_headers", "rename_response_headers",
                                        "replace_response_body", "patch_json_response_body",
                                        "text_replace_response_body"}}
        .accepting_index();
}

}  // namespace kestrow::rules::forward_config

// Compiled once, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::ModifyResponseOperationConfig);
