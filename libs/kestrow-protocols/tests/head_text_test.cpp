#include "kestrow/protocols/engines/http1/head_writer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kestrow::protocols::http1 {
namespace {

// The heads as they were written before, one format call per line: the texts built without a
// format string must be the same bytes.
std::string formatted_request_head(const Http1Request& request) {
    std::string head;
    fmt::format_to(std::back_inserter(head), "{} {} HTTP/1.1\r\n", request.method, request.uri);
    for (const auto& field : request.headers)
        fmt::format_to(std::back_inserter(head), "{}: {}\r\n", field.name, field.value);
    head += "\r\n";
    return head;
}

std::string formatted_response_head(const Http1Response& response) {
    std::string head;
    fmt::format_to(std::back_inserter(head), "{} {} {}\r\n", response.version == 0 ? "HTTP/1.0" : "HTTP/1.1",
                   response.status, response.reason);
    for (const auto& field : response.headers) {
        if (detail::is_set_cookie_entry(field.name))
            continue;
        fmt::format_to(std::back_inserter(head), "{}: {}\r\n", field.name, field.value);
    }
    for (const auto& cookie : http1::collect_response_set_cookies(response))
        fmt::format_to(std::back_inserter(head), "Set-Cookie: {}\r\n", cookie);
    head += "\r\n";
    return head;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

HeaderMap header_map(const Fields& fields) {
    HeaderMap headers;
    for (const auto& [name, value] : fields)
        headers.insert(name, value);
    return headers;
}

const Fields kNoFields{};
const Fields kUsualResponse{{"Server", "nginx/1.22.1"},
                            {"Date", "Tue, 15 Dec 2026 18:00:00 GMT"},
                            {"Content-Type", "application/octet-stream"},
                            {"Content-Length", "1024"},
                            {"Last-Modified", "Tue, 15 Dec 2026 17:00:00 GMT"},
                            {"Connection", "keep-alive"},
                            {"ETag", "\"6759a1b0-400\""},
                            {"Accept-Ranges", "bytes"}};
const Fields kWithCookieEntry{{"Content-Length", "0"}, {"set-cookie", "a=1"}, {"X-Empty", ""}};
const Fields kOddTexts{{"X-Long", std::string(3000, 'v')}, {"X-Utf8", "caf\xc3\xa9 {} %s"}};

struct ResponseCase {
    const char* name;
    std::uint8_t version;
    std::uint16_t status;
    std::string reason;
    const Fields* fields;
    std::vector<std::string> set_cookies;

    friend void PrintTo(const ResponseCase& value, std::ostream* out) { *out << value.name; }
};

class ResponseHeadText : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseHeadText, SameBytesAsOneFormatPerLine) {
    const auto& c = GetParam();
    Http1Response response;
    response.version = c.version;
    response.status = c.status;
    response.reason = c.reason;
    response.headers = header_map(*c.fields);
    response.set_cookies = c.set_cookies;
    const auto head = response_head_text(response);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(*head, formatted_response_head(response));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResponseHeadText,
    ::testing::Values(ResponseCase{"usual", 1, 200, "OK", &kUsualResponse, {}},
                      ResponseCase{"http10_no_fields", 0, 404, "Not Found", &kNoFields, {}},
                      ResponseCase{"empty_reason", 1, 204, "", &kNoFields, {}},
                      ResponseCase{"one_digit_status", 1, 0, "Zero", &kNoFields, {}},
                      ResponseCase{"five_digit_status", 1, 65535, "Max", &kUsualResponse, {}},
                      ResponseCase{"cookies", 1, 302, "Found", &kWithCookieEntry, {"a=1", "b=2; Path=/"}},
                      ResponseCase{"cookie_entry_only", 1, 200, "OK", &kWithCookieEntry, {}},
                      ResponseCase{"long_and_utf8", 1, 500, "Internal Server Error", &kOddTexts, {}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

struct RequestCase {
    const char* name;
    std::string method;
    std::string uri;
    const Fields* fields;

    friend void PrintTo(const RequestCase& value, std::ostream* out) { *out << value.name; }
};

class RequestHeadText : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestHeadText, SameBytesAsOneFormatPerLine) {
    const auto& c = GetParam();
    Http1Request request;
    request.method = c.method;
    request.uri = c.uri;
    request.headers = header_map(*c.fields);
    EXPECT_EQ(detail::request_head_text(request), formatted_request_head(request));
}

const Fields kUsualRequest{{"Host", "127.0.0.1:8080"}, {"User-Agent", "curl/7.88.1"}, {"Accept", "*/*"}};

INSTANTIATE_TEST_SUITE_P(Table, RequestHeadText,
                         ::testing::Values(RequestCase{"usual", "GET", "/1k", &kUsualRequest},
                                           RequestCase{"no_fields", "OPTIONS", "*", &kNoFields},
                                           RequestCase{"long_target", "POST",
                                                       "/" + std::string(5000, 'p') + "?q={}", &kOddTexts},
                                           RequestCase{"cookie_entry", "PUT", "/x", &kWithCookieEntry}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace kestrow::protocols::http1
