#pragma once

#include "kestrow/protocols/engines/http1/bytes.hpp"
#include "kestrow/protocols/engines/http1/header_map.hpp"
#include "kestrow/protocols/engines/http1/http1_request.hpp"
#include "kestrow/protocols/engines/http1/http1_response.hpp"
#include "kestrow/rules/forward_config/json_patch_operation_config.hpp"
#include "kestrow/rules/forward_config/modify_request_operation_config.hpp"
#include "kestrow/rules/forward_config/modify_response_operation_config.hpp"
#include "kestrow/utils/http_error.hpp"

#include <span>
#include <string>
#include <string_view>

// Running a rule's modify operations on a message held in memory. Every failure is RuleActionFailed;
// the first failing operation stops its list and the operations before it stay applied.
namespace kestrow::protocols::pipeline {

using ModifyRequestOperation = rules::forward_config::ModifyRequestOperationConfig;
using ModifyResponseOperation = rules::forward_config::ModifyResponseOperationConfig;
using JsonPatchOperation = rules::forward_config::JsonPatchOperationConfig;

// Applies request operations in order: target rewrite, header set/remove/rename (names ignoring case),
// body replacement, JSON patch, text replacement; Content-Length (and Content-Type where the
// operation names one) follow a new body.
utils::Result<void> apply_request_modifications(http1::Http1Request& request,
                                                std::span<const ModifyRequestOperation> operations);

// Applies response operations in order, then (only when all succeeded) sets each of
// `extra_headers`, when given.
utils::Result<void> apply_response_modifications(http1::Http1Response& response,
                                                 std::span<const ModifyResponseOperation> operations,
                                                 const http1::HeaderMap* extra_headers = nullptr);

// Replaces `find` in the UTF-8 body: as a regular expression (with $1, $name, ${name} and $$ in
// `replace`) or as plain text; every occurrence or only the first.
utils::Result<std::string> apply_text_replace(std::span<const std::uint8_t> body, std::string_view find,
                                              std::string_view replace, bool use_regex, bool replace_all);

// Applies JSON patch steps to the body (an empty body is an empty object) and writes the document
// back compactly, member order kept.
utils::Result<http1::Bytes> apply_json_patch_operations(std::span<const std::uint8_t> body,
                                                        std::span<const JsonPatchOperation> operations);

}  // namespace kestrow::protocols::pipeline
