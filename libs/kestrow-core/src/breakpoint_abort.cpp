#include "kestrow/core/breakpoint_abort.hpp"
#include "kestrow/utils/ascii.hpp"

#include <algorithm>

namespace kestrow::core {
namespace {

using utils::equals_ignoring_ascii_case;

}  // namespace

std::string breakpoint_abort_request_error() {
    return std::string(kBreakpointAbortRequestTag) + "|断点手动中止（request）";
}

std::string breakpoint_abort_response_error() {
    return std::string(kBreakpointAbortResponseTag) + "|断点手动中止（response）";
}

bool is_breakpoint_abort_error(std::string_view text) {
    return text.find(kBreakpointAbortRequestTag) != std::string_view::npos ||
           text.find(kBreakpointAbortResponseTag) != std::string_view::npos;
}

bool is_breakpoint_abort_response(const ResponseInfo& response) {
    return std::ranges::any_of(response.headers, [](const auto& entry) {
        return equals_ignoring_ascii_case(entry.first, kBreakpointAbortHeaderName) &&
               equals_ignoring_ascii_case(entry.second, kBreakpointAbortHeaderValue);
    });
}

void mark_response_headers_as_breakpoint_abort(HeaderMap& headers) {
    headers.insert_or_assign(std::string(kBreakpointAbortHeaderName),
                             std::string(kBreakpointAbortHeaderValue));
}

}  // namespace kestrow::core
