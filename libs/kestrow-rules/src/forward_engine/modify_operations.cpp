#include "kestrow/rules/forward_engine/modify_operations.hpp"
#include "kestrow/utils/overloaded.hpp"

namespace kestrow::rules::forward_engine {

namespace {

template <class Out, class In>
std::vector<Out> convert_all(const std::vector<In>& stored) {
    std::vector<Out> out;
    out.reserve(stored.size());
    for (const auto& item : stored) {
        out.push_back(Out::from_config(item));
    }
    return out;
}

template <class In>
std::optional<std::vector<ModifyHeaderEntry>> convert_optional(const std::optional<std::vector<In>>& stored) {
    if (!stored) {
        return std::nullopt;
    }
    return convert_all<ModifyHeaderEntry>(*stored);
}

using utils::Overloaded;

}  // namespace

ModifyHeaderEntry ModifyHeaderEntry::from_config(const forward_config::ModifyHeaderEntryConfig& config) {
    return ModifyHeaderEntry{config.key, config.value};
}

RenameHeaderEntry RenameHeaderEntry::from_config(const forward_config::RenameHeaderEntryConfig& config) {
    return RenameHeaderEntry{config.old_key, config.new_key};
}

JsonPatchOperation JsonPatchOperation::from_config(const forward_config::JsonPatchOperationConfig& config) {
    using Stored = forward_config::JsonPatchOperationConfig;
    return std::visit(Overloaded{
                          [](const Stored::Set& op) {
                              return JsonPatchOperation{Set{op.path, op.value}};
                          },
                          [](const Stored::Remove& op) { return JsonPatchOperation{Remove{op.path}}; },
                          [](const Stored::Rename& op) {
                              return JsonPatchOperation{Rename{op.from, op.to}};
                          },
                      },
                      config.kind);
}

ModifyRequestOperation ModifyRequestOperation::from_config(
    const forward_config::ModifyRequestOperationConfig& config) {
    using Stored = forward_config::ModifyRequestOperationConfig;
    using Op = ModifyRequestOperation;
    return std::visit(
        Overloaded{
            [](const Stored::RewriteRequestTarget& op) {
                return Op{RewriteRequestTarget{op.method, op.url}};
            },
            [](const Stored::SetRequestHeaders& op) {
                return Op{SetRequestHeaders{convert_all<ModifyHeaderEntry>(op.entries)}};
            },
            [](const Stored::RemoveRequestHeaders& op) { return Op{RemoveRequestHeaders{op.keys}}; },
            [](const Stored::RenameRequestHeaders& op) {
                return Op{RenameRequestHeaders{convert_all<RenameHeaderEntry>(op.entries)}};
            },
            [](const Stored::ReplaceRequestBody& op) {
                return Op{ReplaceRequestBody{op.body_type, op.content, convert_optional(op.form_entries),
                                             op.content_type}};
            },
            [](const Stored::PatchJsonRequestBody& op) {
                return Op{PatchJsonRequestBody{convert_all<JsonPatchOperation>(op.operations)}};
            },
            [](const Stored::TextReplaceRequestBody& op) {
                return Op{TextReplaceRequestBody{op.find, op.replace, op.use_regex.value_or(false),
                                                 op.replace_all.value_or(true)}};
            },
        },
        config.kind);
}

ModifyResponseOperation ModifyResponseOperation::from_config(
    const forward_config::ModifyResponseOperationConfig& config) {
    using Stored = forward_config::ModifyResponseOperationConfig;
    using Op = ModifyResponseOperation;
    return std::visit(
        Overloaded{
            [](const Stored::RewriteResponseStatus& op) {
                return Op{RewriteResponseStatus{op.status_code, op.status_message}};
            },
            [](const Stored::SetResponseHeaders& op) {
                return Op{SetResponseHeaders{convert_all<ModifyHeaderEntry>(op.entries)}};
            },
            [](const Stored::RemoveResponseHeaders& op) { return Op{RemoveResponseHeaders{op.keys}}; },
            [](const Stored::RenameResponseHeaders& op) {
                return Op{RenameResponseHeaders{convert_all<RenameHeaderEntry>(op.entries)}};
            },
            [](const Stored::ReplaceResponseBody& op) {
                return Op{ReplaceResponseBody{op.body_type, op.content, convert_optional(op.form_entries),
                                              op.content_type}};
            },
            [](const Stored::PatchJsonResponseBody& op) {
                return Op{PatchJsonResponseBody{convert_all<JsonPatchOperation>(op.operations)}};
            },
            [](const Stored::TextReplaceResponseBody& op) {
                return Op{TextReplaceResponseBody{op.find, op.replace, op.use_regex.value_or(false),
                                                  op.replace_all.value_or(true)}};
            },
        },
        config.kind);
}

ModifyRequestConfig ModifyRequestConfig::from_config(
    const std::vector<forward_config::ModifyRequestOperationConfig>& stored) {
    return ModifyRequestConfig{convert_all<ModifyRequestOperation>(stored)};
}

ModifyResponseConfig ModifyResponseConfig::from_config(
    const std::vector<forward_config::ModifyResponseOperationConfig>& stored) {
    return ModifyResponseConfig{convert_all<ModifyResponseOperation>(stored)};
}

}  // namespace kestrow::rules::forward_engine
