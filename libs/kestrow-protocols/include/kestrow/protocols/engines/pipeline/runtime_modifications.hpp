#pragma once

#include "kestrow/protocols/engines/http1/header_map.hpp"
#include "kestrow/protocols/engines/http1/http1_request.hpp"
#include "kestrow/protocols/engines/http1/http1_response.hpp"
#include "kestrow/protocols/engines/pipeline/modifications.hpp"
#include "kestrow/rules/forward_engine/modify_operations.hpp"
#include "kestrow/utils/http_error.hpp"

#include <vector>

// The rule engine hands its modify operations over in their runtime form; these run them on a
// message through the same editors as the stored form (the two forms map one to one).
namespace kestrow::protocols::pipeline {

std::vector<ModifyRequestOperation> to_stored_operations(
    const rules::forward_engine::ModifyRequestConfig& config);
std::vector<ModifyResponseOperation> to_stored_operations(
    const rules::forward_engine::ModifyResponseConfig& config);

utils::Result<void> apply_request_modifications(http1::Http1Request& request,
                                                const rules::forward_engine::ModifyRequestConfig& config);
utils::Result<void> apply_response_modifications(http1::Http1Response& response,
                                                 const rules::forward_engine::ModifyResponseConfig& config,
                                                 const http1::HeaderMap* extra_headers = nullptr);

// Replace, JSON patch or text replacement of the body.
bool is_body_operation(const rules::forward_engine::ModifyRequestOperation& operation) noexcept;
bool is_body_operation(const rules::forward_engine::ModifyResponseOperation& operation) noexcept;
bool has_body_operation(const rules::forward_engine::ModifyRequestConfig& config) noexcept;
bool has_body_operation(const rules::forward_engine::ModifyResponseConfig& config) noexcept;

// The same list without its body operations.
rules::forward_engine::ModifyRequestConfig without_body_operations(
    const rules::forward_engine::ModifyRequestConfig& config);
rules::forward_engine::ModifyResponseConfig without_body_operations(
    const rules::forward_engine::ModifyResponseConfig& config);

}  // namespace kestrow::protocols::pipeline
