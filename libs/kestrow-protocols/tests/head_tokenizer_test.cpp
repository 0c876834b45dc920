#include "kestrow/protocols/engines/http1/head_tokenizer.hpp"
#include "kestrow/protocols/engines/http1/bytes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace kestrow::protocols::http1 {
namespace {

// "" = complete, "partial" = incomplete, otherwise the error description.
std::string request_outcome(std::string_view text) {
    auto head = std::make_unique<RequestHead>();
    const auto r = tokenize_request(as_bytes(text), *head);
    if (!r)
        return std::string(describe(r.error()));
    return r->complete ? "" : "partial";
}

std::string response_outcome(std::string_view text) {
    auto head = std::make_unique<ResponseHead>();
    const auto r = tokenize_response(as_bytes(text), *head);
    if (!r)
        return std::string(describe(r.error()));
    return r->complete ? "" : "partial";
}

std::string many_header_lines(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "X-" + std::to_string(i) + ": v\r\n";
    return out;
}

struct TokenizerRow {
    const char* name;
    std::string input;
    const char* expected;
};

TEST(HeadTokenizer, RequestTable) {
    const TokenizerRow rows[] = {
        {"simple", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", ""},
        {"http10", "GET / HTTP/1.0\r\n\r\n", ""},
        {"bare_lf_lines", "GET / HTTP/1.1\nHost: a\n\n", ""},
        {"leading_empty_lines_skipped", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", ""},
        {"only_empty_lines", "\r\n\r\n", "partial"},
        {"cut_in_request_line", "GET / HT", "partial"},
        {"cut_before_blank_line", "GET / HTTP/1.1\r\nHost: a\r\n", "partial"},
        {"sixty_four_headers", "GET / HTTP/1.1\r\n" + many_header_lines(64) + "\r\n", ""},
        {"sixty_five_headers", "GET / HTTP/1.1\r\n" + many_header_lines(65) + "\r\n", "too many headers"},
        {"http20", "GET / HTTP/2.0\r\n\r\n", "invalid HTTP version"},
        {"http12", "GET / HTTP/1.2\r\n\r\n", "invalid HTTP version"},
        {"lower_case_http", "GET / http/1.1\r\n\r\n", "invalid HTTP version"},
        {"junk_after_version", "GET / HTTP/1.1x\r\n\r\n", "invalid HTTP version"},
        {"empty_method", " / HTTP/1.1\r\n\r\n", "invalid token"},
        {"method_with_bad_char", "G(T / HTTP/1.1\r\n\r\n", "invalid token"},
        {"empty_target", "GET  HTTP/1.1\r\n\r\n", "invalid token"},
        {"control_in_target", std::string("GET /\x01 HTTP/1.1\r\n\r\n"), "invalid token"},
        {"space_before_colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", "invalid header name"},
        {"folded_line", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", "invalid header name"},
        {"empty_name", "GET / HTTP/1.1\r\n: b\r\n\r\n", "invalid header name"},
        {"nul_in_value", std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 26), "invalid header value"},
        {"cr_inside_value", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", "invalid new line"},
        {"cr_without_lf_at_end", "GET / HTTP/1.1\r\nA: b\r\n\rX", "invalid new line"},
        {"cr_without_lf_after_version", "GET / HTTP/1.1\rX\r\n\r\n", "invalid new line"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(request_outcome(row.input), row.expected) << row.name;
}

TEST(HeadTokenizer, ResponseTable) {
    const TokenizerRow rows[] = {
        {"simple", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", ""},
        {"empty_reason", "HTTP/1.1 204 \r\n\r\n", ""},
        {"no_reason_at_all", "HTTP/1.1 204\r\n\r\n", ""},
        {"two_digit_status", "HTTP/1.1 20 OK\r\n\r\n", "invalid response status"},
        {"letters_in_status", "HTTP/1.1 2x0 OK\r\n\r\n", "invalid response status"},
        {"four_digit_status", "HTTP/1.1 2000 OK\r\n\r\n", "invalid response status"},
        {"control_in_reason", "HTTP/1.1 200 O\x01K\r\n\r\n", "invalid response status"},
        {"http09", "HTTP/0.9 200 OK\r\n\r\n", "invalid HTTP version"},
        {"no_space_after_version", "HTTP/1.1200 OK\r\n\r\n", "invalid HTTP version"},
        {"request_line_as_response", "GET / HTTP/1.1\r\n\r\n", "invalid HTTP version"},
        {"sixty_five_headers", "HTTP/1.1 200 OK\r\n" + many_header_lines(65) + "\r\n", "too many headers"},
        {"bad_header_name", "HTTP/1.1 200 OK\r\nA B: c\r\n\r\n", "invalid header name"},
        {"del_in_value", "HTTP/1.1 200 OK\r\nA: \x7f\r\n\r\n", "invalid header value"},
        {"cut", "HTTP/1.1 200", "partial"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(response_outcome(row.input), row.expected) << row.name;
}

TEST(HeadTokenizer, FillsRequestParts) {
    const std::string text = "POST /x?y=1 HTTP/1.0\r\nHost:  example.test  \r\nX-Empty:\r\n\r\nBODY";
    auto head = std::make_unique<RequestHead>();
    const auto r = tokenize_request(as_bytes(text), *head);
    ASSERT_TRUE(r && r->complete);
    EXPECT_EQ(r->head_length, text.size() - 4);
    EXPECT_EQ(head->method, "POST");
    EXPECT_EQ(head->target, "/x?y=1");
    EXPECT_EQ(head->minor_version, 0);
    ASSERT_EQ(head->header_count, 2u);
    EXPECT_EQ(head->slots[0].name, "Host");
    EXPECT_EQ(as_text(head->slots[0].value), "example.test");
    EXPECT_EQ(head->slots[1].name, "X-Empty");
    EXPECT_EQ(as_text(head->slots[1].value), "");
}

TEST(HeadTokenizer, FillsResponseParts) {
    const std::string text = "HTTP/1.1 404 Not Found\r\nA: b\r\n\r\n";
    auto head = std::make_unique<ResponseHead>();
    const auto r = tokenize_response(as_bytes(text), *head);
    ASSERT_TRUE(r && r->complete);
    EXPECT_EQ(r->head_length, text.size());
    EXPECT_EQ(head->minor_version, 1);
    EXPECT_EQ(head->status, 404);
    EXPECT_EQ(as_text(*head->reason), "Not Found");
    EXPECT_EQ(head->header_count, 1u);
}

}  // namespace
}  // namespace kestrow::protocols::http1
