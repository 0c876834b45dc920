#include "kestrow/protocols/engines/pipeline/runtime_modifications.hpp"
#include "kestrow/utils/overloaded.hpp"

#include <variant>

namespace kestrow::protocols::pipeline {

namespace {

namespace fe = rules::forward_engine;
namespace fc = rules::forward_config;

using utils::Overloaded;

std::vector<fc::ModifyHeaderEntryConfig> stored_entries(const std::vector<fe::ModifyHeaderEntry>& entries) {
    std::vector<fc::ModifyHeaderEntryConfig> out;
    out.reserve(entries.size());
    for (const auto& entry : entries)
        out.push_back(fc::ModifyHeaderEntryConfig{entry.key, entry.value});
    return out;
}

std::optional<std::vector<fc::ModifyHeaderEntryConfig>> stored_entries(
    const std::optional<std::vector<fe::ModifyHeaderEntry>>& entries) {
    if (!entries)
        return std::nullopt;
    return stored_entries(*entries);
}

std::vector<fc::RenameHeaderEntryConfig> stored_renames(const std::vector<fe::RenameHeaderEntry>& entries) {
    std::vector<fc::RenameHeaderEntryConfig> out;
    out.reserve(entries.size());
    for (const auto& entry : entries)
        out.push_back(fc::RenameHeaderEntryConfig{entry.old_key, entry.new_key});
    return out;
}

std::vector<fc::JsonPatchOperationConfig> stored_patch(
    const std::vector<fe::JsonPatchOperation>& operations) {
    std::vector<fc::JsonPatchOperationConfig> out;
    out.reserve(operations.size());
    for (const auto& operation : operations) {
        out.push_back(std::visit(
            Overloaded{
                [](const fe::JsonPatchOperation::Set& op) {
                    return fc::JsonPatchOperationConfig{fc::JsonPatchOperationConfig::Set{op.path, op.value}};
                },
                [](const fe::JsonPatchOperation::Remove& op) {
                    return fc::JsonPatchOperationConfig{fc::JsonPatchOperationConfig::Remove{op.path}};
                },
                [](const fe::JsonPatchOperation::Rename& op) {
                    return fc::JsonPatchOperationConfig{fc::JsonPatchOperationConfig::Rename{op.from, op.to}};
                },
            },
            operation.kind));
    }
    return out;
}

ModifyRequestOperation stored(const fe::ModifyRequestOperation& operation) {
    using Op = fe::ModifyRequestOperation;
    using S = ModifyRequestOperation;
    return std::visit(
        Overloaded{
            [](const Op::RewriteRequestTarget& op) {
                return S{S::RewriteRequestTarget{op.method, op.url}};
            },
            [](const Op::SetRequestHeaders& op) {
                return S{S::SetRequestHeaders{stored_entries(op.entries)}};
            },
            [](const Op::RemoveRequestHeaders& op) { return S{S::RemoveRequestHeaders{op.keys}}; },
            [](const Op::RenameRequestHeaders& op) {
                return S{S::RenameRequestHeaders{stored_renames(op.entries)}};
            },
            [](const Op::ReplaceRequestBody& op) {
                return S{S::ReplaceRequestBody{op.body_type, op.content, stored_entries(op.form_entries),
                                               op.content_type}};
            },
            [](const Op::PatchJsonRequestBody& op) {
                return S{S::PatchJsonRequestBody{stored_patch(op.operations)}};
            },
            [](const Op::TextReplaceRequestBody& op) {
                return S{S::TextReplaceRequestBody{op.find, op.replace, op.use_regex, op.replace_all}};
            },
        },
        operation.kind);
}

ModifyResponseOperation stored(const fe::ModifyResponseOperation& operation) {
    using Op = fe::ModifyResponseOperation;
    using S = ModifyResponseOperation;
    return std::visit(
        Overloaded{
            [](const Op::RewriteResponseStatus& op) {
                return S{S::RewriteResponseStatus{op.status_code, op.status_message}};
            },
            [](const Op::SetResponseHeaders& op) {
                return S{S::SetResponseHeaders{stored_entries(op.entries)}};
            },
            [](const Op::RemoveResponseHeaders& op) { return S{S::RemoveResponseHeaders{op.keys}}; },
            [](const Op::RenameResponseHeaders& op) {
                return S{S::RenameResponseHeaders{stored_renames(op.entries)}};
            },
            [](const Op::ReplaceResponseBody& op) {
                return S{S::ReplaceResponseBody{op.body_type, op.content, stored_entries(op.form_entries),
                                                op.content_type}};
            },
            [](const Op::PatchJsonResponseBody& op) {
                return S{S::PatchJsonResponseBody{stored_patch(op.operations)}};
            },
            [](const Op::TextReplaceResponseBody& op) {
                return S{S::TextReplaceResponseBody{op.find, op.replace, op.use_regex, op.replace_all}};
            },
        },
        operation.kind);
}

}  // namespace

std::vector<ModifyRequestOperation> to_stored_operations(const fe::ModifyRequestConfig& config) {
    std::vector<ModifyRequestOperation> out;
    out.reserve(config.operations.size());
    for (const auto& operation : config.operations)
        out.push_back(stored(operation));
    return out;
}

std::vector<ModifyResponseOperation> to_stored_operations(const fe::ModifyResponseConfig& config) {
    std::vector<ModifyResponseOperation> out;
    out.reserve(config.operations.size());
    for (const auto& operation : config.operations)
        out.push_back(stored(operation));
    return out;
}

utils::Result<void> apply_request_modifications(http1::Http1Request& request,
                                                const fe::ModifyRequestConfig& config) {
    const auto operations = to_stored_operations(config);
    return apply_request_modifications(request, std::span<const ModifyRequestOperation>(operations));
}

utils::Result<void> apply_response_modifications(http1::Http1Response& response,
                                                 const fe::ModifyResponseConfig& config,
                                                 const http1::HeaderMap* extra_headers) {
    const auto operations = to_stored_operations(config);
    return apply_response_modifications(response, std::span<const ModifyResponseOperation>(operations),
                                        extra_headers);
}

bool is_body_operation(const fe::ModifyRequestOperation& operation) noexcept {
    using Op = fe::ModifyRequestOperation;
    return std::holds_alternative<Op::ReplaceRequestBody>(operation.kind) ||
           std::holds_alternative<Op::PatchJsonRequestBody>(operation.kind) ||
           std::holds_alternative<Op::TextReplaceRequestBody>(operation.kind);
}

bool is_body_operation(const fe::ModifyResponseOperation& operation) noexcept {
    using Op = fe::ModifyResponseOperation;
    return std::holds_alternative<Op::ReplaceResponseBody>(operation.kind) ||
           std::holds_alternative<Op::PatchJsonResponseBody>(operation.kind) ||
           std::holds_alternative<Op::TextReplaceResponseBody>(operation.kind);
}

bool has_body_operation(const fe::ModifyRequestConfig& config) noexcept {
    for (const auto& operation : config.operations) {
        if (is_body_operation(operation))
            return true;
    }
    return false;
}

bool has_body_operation(const fe::ModifyResponseConfig& config) noexcept {
    for (const auto& operation : config.operations) {
        if (is_body_operation(operation))
            return true;
    }
    return false;
}

fe::ModifyRequestConfig without_body_operations(const fe::ModifyRequestConfig& config) {
    fe::ModifyRequestConfig out;
    for (const auto& operation : config.operations) {
        if (!is_body_operation(operation))
            out.operations.push_back(operation);
    }
    return out;
}

fe::ModifyResponseConfig without_body_operations(const fe::ModifyResponseConfig& config) {
    fe::ModifyResponseConfig out;
    for (const auto& operation : config.operations) {
        if (!is_body_operation(operation))
            out.operations.push_back(operation);
    }
    return out;
}

}  // namespace kestrow::protocols::pipeline
