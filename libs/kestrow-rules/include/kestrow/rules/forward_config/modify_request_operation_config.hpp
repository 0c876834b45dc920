#pragma once

#include <array>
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

// The kinds of a request modify operation (see ModifyRequestOperationConfig). No field has a default:
// optional fields are absent when missing or null, and absent is written as null.
namespace modify_request_operation {

// New method and/or target; an absent field leaves its part unchanged.
struct RewriteRequestTarget {
    std::optional<std::string> method;
    std::optional<std::string> url;
    bool operator==(const RewriteRequestTarget&) const = default;
};

struct SetRequestHeaders {
    std::vector<ModifyHeaderEntryConfig> entries;
    bool operator==(const SetRequestHeaders&) const = default;
};

struct RemoveRequestHeaders {
    std::vector<std::string> keys;
    bool operator==(const RemoveRequestHeaders&) const = default;
};

struct RenameRequestHeaders {
    std::vector<RenameHeaderEntryConfig> entries;
    bool operator==(const RenameRequestHeaders&) const = default;
};

// `content` becomes the body; `body_type` and `form_entries` are only stored and handed back.
struct ReplaceRequestBody {
    ReplaceBodyTypeConfig body_type{ReplaceBodyTypeConfig::Json};
    std::string content;
    std::optional<std::vector<ModifyHeaderEntryConfig>> form_entries;
    std::optional<std::string> content_type;
    bool operator==(const ReplaceRequestBody&) const = default;
};

struct PatchJsonRequestBody {
    std::vector<JsonPatchOperationConfig> operations;
    bool operator==(const PatchJsonRequestBody&) const = default;
};

// Absent `use_regex` counts as false, absent `replace_all` as true.
struct TextReplaceRequestBody {
    std::string find;
    std::string replace;
    std::optional<bool> use_regex;
    std::optional<bool> replace_all;
    bool operator==(const TextReplaceRequestBody&) const = default;
};

constexpr auto json_record(std::type_identity<RewriteRequestTarget>) {
    using utils::optional_field;
    return utils::JsonRecordDesc{"struct variant ModifyRequestOperationConfig::RewriteRequestTarget",
                                 optional_field("method", &RewriteRequestTarget::method),
                                 optional_field("url", &RewriteRequestTarget::url)};
}

constexpr auto json_record(std::type_identity<SetRequestHeaders>) {
    return utils::JsonRecordDesc{"struct variant ModifyRequestOperationConfig::SetRequestHeaders",
                                 utils::required_field("entries", &SetRequestHeaders::entries)};
}

constexpr auto json_record(std::type_identity<RemoveRequestHeaders>) {
    return utils::JsonRecordDesc{"struct variant ModifyRequestOperationConfig::RemoveRequestHeaders",
                                 utils::required_field("keys", &RemoveRequestHeaders::keys)};
}

constexpr auto json_record(std::type_identity<RenameRequestHeaders>) {
    return utils::JsonRecordDesc{"struct variant ModifyRequestOperationConfig::RenameRequestHeaders",
                                 utils::required_field("entries", &RenameRequestHeaders::entries)};
}

constexpr auto json_record(std::type_identity<ReplaceRequestBody>) {
    using utils::optional_field;
    using utils::required_field;
    return utils::JsonRecordDesc{"struct variant ModifyRequestOperationConfig::ReplaceRequestBody",
                                 required_field("bodyType", &ReplaceRequestBody::body_type),
                                 required_field("content", &ReplaceRequestBody::content),
                                 optional_field("formEntries", &ReplaceRequestBody::form_entries),
                                 optional_field("contentType", &ReplaceRequestBody::content_type)};
}

constexpr auto json_record(std::type_identity<PatchJsonRequestBody>) {
    return utils::JsonRecordDesc{"struct variant ModifyRequestOperationConfig::PatchJsonRequestBody",
                                 utils::required_field("operations", &PatchJsonRequestBody::operations)};
}

constexpr auto json_record(std::type_identity<TextReplaceRequestBody>) {
    using utils::optional_field;
    using utils::required_field;
    return utils::JsonRecordDesc{"struct variant ModifyRequestOperationConfig::TextReplaceRequestBody",
                                 required_field("find", &TextReplaceRequestBody::find),
                                 required_field("replace", &TextReplaceRequestBody::replace),
                                 optional_field("useRegex", &TextReplaceRequestBody::use_regex),
                                 optional_field("replaceAll", &TextReplaceRequestBody::replace_all)};
}

}  // namespace modify_request_operation

// One edit of a matched request before it goes upstream, tagged by "type" (the kind's string or its
// position 0..6).
struct ModifyRequestOperationConfig {
    using RewriteRequestTarget = modify_request_operation::RewriteRequestTarget;
    using SetRequestHeaders = modify_request_operation::SetRequestHeaders;
    using RemoveRequestHeaders = modify_request_operation::RemoveRequestHeaders;
    using RenameRequestHeaders = modify_request_operation::RenameRequestHeaders;
    using ReplaceRequestBody = modify_request_operation::ReplaceRequestBody;
    using PatchJsonRequestBody = modify_request_operation::PatchJsonRequestBody;
    using TextReplaceRequestBody = modify_request_operation::TextReplaceRequestBody;

    std::variant<RewriteRequestTarget, SetRequestHeaders, RemoveRequestHeaders, RenameRequestHeaders,
                 ReplaceRequestBody, PatchJsonRequestBody, TextReplaceRequestBody>
        kind;

    bool operator==(const ModifyRequestOperationConfig&) const = default;
};

constexpr auto json_tagged(std::type_identity<ModifyRequestOperationConfig>) {
    return utils::JsonTaggedDesc{
        "ModifyRequestOperationConfig", "type", &ModifyRequestOperationConfig::kind,
        std::array<std::string_view, 7>{"rewrite_request_target", "set_request_headers",
                                        "remove_request_headers", "rename_request_headers",
                                        "replace_request_body", "patch_json_request_body",
                                        "text_replace_request_body"}}
        .accepting_index();
}

}  // namespace kestrow::rules::forward_config

// Compiled once, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::ModifyRequestOperationConfig);
