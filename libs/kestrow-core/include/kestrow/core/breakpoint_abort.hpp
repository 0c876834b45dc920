#pragma once

#include <string>
#include <string_view>

#include "kestrow/core/header_map.hpp"
#include "kestrow/core/response_info.hpp"

namespace kestrow::core {

// When the user aborts an exchange held at a breakpoint, the engines end it with one of these error
// texts (or mark the answer with the header below), and the hooks handler recognises them later.
inline constexpr std::string_view kBreakpointAbortRequestTag = "BP_ABORT_REQUEST";
inline constexpr std::string_view kBreakpointAbortResponseTag = "BP_ABORT_RESPONSE";
inline constexpr std::string_view kBreakpointAbortHeaderName = "x-kestrow-breakpoint-abort";
inline constexpr std::string_view kBreakpointAbortHeaderValue = "response";
// The marker's value on the answer to a request aborted before it went upstream.
inline constexpr std::string_view kBreakpointAbortRequestHeaderValue = "request";

// "BP_ABORT_REQUEST|断点手动中止（request）"
std::string breakpoint_abort_request_error();
// "BP_ABORT_RESPONSE|断点手动中止（response）"
std::string breakpoint_abort_response_error();

// True when either tag occurs anywhere in the text (case-sensitive).
bool is_breakpoint_abort_error(std::string_view text);

// True when the response carries the marker header: name and value compared without regard to ASCII
// case, both of exactly that length (no trimming).
bool is_breakpoint_abort_response(const ResponseInfo& response);

// Inserts the marker header, replacing the value of an entry with exactly the lower-case name.
void mark_response_headers_as_breakpoint_abort(HeaderMap& headers);

}  // namespace kestrow::core
