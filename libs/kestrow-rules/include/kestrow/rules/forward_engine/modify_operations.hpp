#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrow/rules/forward_config/json_patch_operation_config.hpp"
#include "kestrow/rules/forward_config/modify_entries.hpp"
#include "kestrow/rules/forward_config/modify_request_operation_config.hpp"
#include "kestrow/rules/forward_config/modify_response_operation_config.hpp"
#include "kestrow/utils/json_value.hpp"

// The runtime form of the modify operations that the HTTP engines execute. Converted one to one from
// the stored operations, in order; nothing is validated, trimmed or compiled here (a bad regular
// expression or JSONPath is the executing engine's business).
namespace kestrow::rules::forward_engine {

// A header to set, or a form field of a replace-body operation.
struct ModifyHeaderEntry {
    std::string key;
    std::string value;

    static ModifyHeaderEntry from_config(const forward_config::ModifyHeaderEntryConfig& config);
    bool operator==(const ModifyHeaderEntry&) const = default;
};

struct RenameHeaderEntry {
    std::string old_key;
    std::string new_key;

    static RenameHeaderEntry from_config(const forward_config::RenameHeaderEntryConfig& config);
    bool operator==(const RenameHeaderEntry&) const = default;
};

// One JSON patch step; paths are JSONPath texts, evaluated by the engines.
struct JsonPatchOperation {
    struct Set {
        std::string path;
        utils::Json value;
        bool operator==(const Set&) const = default;
    };
    struct Remove {
        std::string path;
        bool operator==(const Remove&) const = default;
    };
    struct Rename {
        std::string from;
        std::string to;
        bool operator==(const Rename&) const = default;
    };
    std::variant<Set, Remove, Rename> kind;

    static JsonPatchOperation from_config(const forward_config::JsonPatchOperationConfig& config);
    bool operator==(const JsonPatchOperation&) const = default;
};

using ReplaceBodyType = forward_config::ReplaceBodyTypeConfig;

struct ModifyRequestOperation {
    struct RewriteRequestTarget {
        std::optional<std::string> method;
        std::optional<std::string> url;
        bool operator==(const RewriteRequestTarget&) const = default;
    };
    struct SetRequestHeaders {
        std::vector<ModifyHeaderEntry> entries;
        bool operator==(const SetRequestHeaders&) const = default;
    };
    struct RemoveRequestHeaders {
        std::vector<std::string> keys;
        bool operator==(const RemoveRequestHeaders&) const = default;
    };
    struct RenameRequestHeaders {
        std::vector<RenameHeaderEntry> entries;
        bool operator==(const RenameRequestHeaders&) const = default;
    };
    struct ReplaceRequestBody {
        ReplaceBodyType body_type{ReplaceBodyType::Json};
        std::string content;
        // Absent when the stored list is absent; an empty stored list stays empty.
        std::optional<std::vector<ModifyHeaderEntry>> form_entries;
        std::optional<std::string> content_type;
        bool operator==(const ReplaceRequestBody&) const = default;
    };
    struct PatchJsonRequestBody {
        std::vector<JsonPatchOperation> operations;
        bool operator==(const PatchJsonRequestBody&) const = default;
    };
    // A stored operation without useRegex is a plain-text search; without replaceAll it replaces
    // every occurrence.
    struct TextReplaceRequestBody {
        std::string find;
        std::string replace;
        bool use_regex{false};
        bool replace_all{true};
        bool operator==(const TextReplaceRequestBody&) const = default;
    };
    std::variant<RewriteRequestTarget, SetRequestHeaders, RemoveRequestHeaders, RenameRequestHeaders,
                 ReplaceRequestBody, PatchJsonRequestBody, TextReplaceRequestBody>
        kind;

    static ModifyRequestOperation from_config(const forward_config::ModifyRequestOperationConfig& config);
    bool operator==(const ModifyRequestOperation&) const = default;
};

struct ModifyResponseOperation {
    struct RewriteResponseStatus {
        std::optional<std::uint16_t> status_code;
        std::optional<std::string> status_message;
        bool operator==(const RewriteResponseStatus&) const = default;
    };
    struct SetResponseHeaders {
        std::vector<ModifyHeaderEntry> entries;
        bool operator==(const SetResponseHeaders&) const = default;
    };
    struct RemoveResponseHeaders {
        std::vector<std::string> keys;
        bool operator==(const RemoveResponseHeaders&) const = default;
    };
    struct RenameResponseHeaders {
        std::vector<RenameHeaderEntry> entries;
        bool operator==(const RenameResponseHeaders&) const = default;
    };
    struct ReplaceResponseBody {
        ReplaceBodyType body_type{ReplaceBodyType::Json};
        std::string content;
        std::optional<std::vector<ModifyHeaderEntry>> form_entries;
        std::optional<std::string> content_type;
        bool operator==(const ReplaceResponseBody&) const = default;
    };
    struct PatchJsonResponseBody {
        std::vector<JsonPatchOperation> operations;
        bool operator==(const PatchJsonResponseBody&) const = default;
    };
    struct TextReplaceResponseBody {
        std::string find;
        std::string replace;
        bool use_regex{false};
        bool replace_all{true};
        bool operator==(const TextReplaceResponseBody&) const = default;
    };
    std::variant<RewriteResponseStatus, SetResponseHeaders, RemoveResponseHeaders, RenameResponseHeaders,
                 ReplaceResponseBody, PatchJsonResponseBody, TextReplaceResponseBody>
        kind;

    static ModifyResponseOperation from_config(const forward_config::ModifyResponseOperationConfig& config);
    bool operator==(const ModifyResponseOperation&) const = default;
};

// The edits of one modify_request action, in stored order.
struct ModifyRequestConfig {
    std::vector<ModifyRequestOperation> operations;

    static ModifyRequestConfig from_config(
        const std::vector<forward_config::ModifyRequestOperationConfig>& stored);
    bool operator==(const ModifyRequestConfig&) const = default;
};

// The edits of one modify_response action, in stored order.
struct ModifyResponseConfig {
    std::vector<ModifyResponseOperation> operations;

    static ModifyResponseConfig from_config(
        const std::vector<forward_config::ModifyResponseOperationConfig>& stored);
    bool operator==(const ModifyResponseConfig&) const = default;
};

}  // namespace kestrow::rules::forward_engine
