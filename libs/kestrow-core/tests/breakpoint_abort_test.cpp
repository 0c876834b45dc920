#include <gtest/gtest.h>

#include "kestrow/core/breakpoint_abort.hpp"

namespace kestrow::core {
namespace {

TEST(BreakpointAbort, ErrorTexts) {
    EXPECT_EQ(breakpoint_abort_request_error(), "BP_ABORT_REQUEST|断点手动中止（request）");
    EXPECT_EQ(breakpoint_abort_response_error(), "BP_ABORT_RESPONSE|断点手动中止（response）");
    EXPECT_EQ(kBreakpointAbortHeaderName.size(), 26u);
}

TEST(BreakpointAbort, RecognisesTheTagsAnywhereWithCase) {
    const struct {
        const char* text;
        bool want;
    } rows[] = {
        {"upstream said: BP_ABORT_RESPONSE|whatever", true},
        {"BP_ABORT_REQUEST", true},
        {"bp_abort_request", false},
        {"", false},
        {"BP_ABORT", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_breakpoint_abort_error(row.text), row.want) << row.text;
    }
    EXPECT_TRUE(is_breakpoint_abort_error(breakpoint_abort_request_error()));
}

TEST(BreakpointAbort, MarkerHeaderComparesWithoutCaseButExactLength) {
    const struct {
        const char* name;
        const char* value;
        bool want;
    } rows[] = {
        {"x-kestrow-breakpoint-abort", "response", true},
        {"X-KESTROW-BREAKPOINT-ABORT", "RESPONSE", true},
        {"x-kestrow-breakpoint-abort", "response ", false},
        {"x-kestrow-breakpoint-abort ", "response", false},
        {"x-kestrow-breakpoint-abort", "request", false},
    };
    for (const auto& row : rows) {
        ResponseInfo response;
        response.headers = {{"content-type", "text/plain"}, {row.name, row.value}};
        EXPECT_EQ(is_breakpoint_abort_response(response), row.want) << row.name << "=" << row.value;
    }
    EXPECT_FALSE(is_breakpoint_abort_response(ResponseInfo{}));
}

TEST(BreakpointAbort, MarkingReplacesTheLowerCaseEntry) {
    HeaderMap headers = {{"x-kestrow-breakpoint-abort", "other"}, {"a", "b"}};
    mark_response_headers_as_breakpoint_abort(headers);
    EXPECT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers.at("x-kestrow-breakpoint-abort"), "response");

    HeaderMap empty;
    mark_response_headers_as_breakpoint_abort(empty);
    ResponseInfo response;
    response.headers = empty;
    EXPECT_TRUE(is_breakpoint_abort_response(response));
}

}  // namespace
}  // namespace kestrow::core
