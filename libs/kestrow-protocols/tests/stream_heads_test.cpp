#include "kestrow/protocols/engines/http2/stream_heads.hpp"
#include "kestrow/protocols/engines/http2/stream_channels.hpp"
#include "kestrow/protocols/engines/shared/origin_form.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kestrow::protocols::http2 {
namespace {

std::string fields_text(const HeaderList& fields) {
    std::string text;
    for (const auto& field : fields)
        text += "[" + field.name + ": " + field.value + "]";
    return text;
}

std::string map_text(const http1::HeaderMap& headers) {
    std::string text;
    for (const auto& field : headers)
        text += "[" + field.name + ": " + field.value + "]";
    return text;
}

struct ToH2Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> http1;
    std::vector<std::string> set_cookies;
    const char* h2;

    friend void PrintTo(const ToH2Case& value, std::ostream* out) { *out << value.name; }
};

class FieldsTowardsHttp2 : public ::testing::TestWithParam<ToH2Case> {};

TEST_P(FieldsTowardsHttp2, FollowTheHttp2Rules) {
    http1::HeaderMap headers;
    for (const auto& [name, value] : GetParam().http1)
        headers.insert(name, value);
    EXPECT_EQ(fields_text(h2_fields_from_http1(headers, GetParam().set_cookies)), GetParam().h2);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FieldsTowardsHttp2,
    ::testing::Values(
        ToH2Case{"NamesLowerCase",
                 {{"Content-Type", "text/html"}, {"X-Mixed-Case", "V"}},
                 {},
                 "[content-type: text/html][x-mixed-case: V]"},
        ToH2Case{"ConnectionSpecificRemoved",
                 {{"Connection", "keep-alive"},
                  {"Keep-Alive", "timeout=5"},
                  {"Proxy-Connection", "keep-alive"},
                  {"Transfer-Encoding", "chunked"},
                  {"Upgrade", "h2c"},
                  {"Host", "a.test"},
                  {"Accept", "*/*"}},
                 {},
                 "[accept: */*]"},
        ToH2Case{"FieldsNamedByConnectionRemoved",
                 {{"Connection", "close, X-Hop"}, {"X-Hop", "1"}, {"X-End", "2"}},
                 {},
                 "[x-end: 2]"},
        ToH2Case{"TeTrailersKept", {{"TE", "Trailers"}}, {}, "[te: trailers]"},
        ToH2Case{"TeOtherwiseRemoved", {{"TE", "trailers, deflate"}}, {}, ""},
        ToH2Case{"SetCookiesEachTheirOwn",
                 {{"Content-Length", "0"}},
                 {"a=1; Path=/", "b=2, c=3"},
                 "[content-length: 0][set-cookie: a=1; Path=/][set-cookie: b=2, c=3]"},
        ToH2Case{"ForbiddenBytesDropped",
                 {{"X-Bad", "a\r\nb"}, {"Bad Name", "x"}, {"X-Nul", std::string("a\0b", 3)}, {"X-Ok", " v "}},
                 {},
                 "[x-ok: v]"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

struct RequestCase {
    const char* name;
    RequestHead head;
    const char* uri;
    const char* headers;

    friend void PrintTo(const RequestCase& value, std::ostream* out) { *out << value.name; }
};

class RequestFromHttp2 : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestFromHttp2, IsWhatTheHttp1StageTakes) {
    const auto request = http1_request_from(GetParam().head);
    EXPECT_EQ(request.method, GetParam().head.method);
    EXPECT_EQ(request.uri, GetParam().uri);
    EXPECT_EQ(request.version, 1);
    EXPECT_EQ(map_text(request.headers), GetParam().headers);
}

RequestHead request_head(std::string method, std::string authority, std::string path, HeaderList headers,
                         bool end_stream) {
    return RequestHead{std::move(method),  "https",   std::move(authority), std::move(path),
                       std::move(headers), end_stream};
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestFromHttp2,
    ::testing::Values(
        RequestCase{"HostFromAuthority",
                    request_head("GET", "a.test:8443", "/x?y=1", {{"accept", "*/*"}}, true), "/x?y=1",
                    "[host: a.test:8443][accept: */*]"},
        RequestCase{"DisagreeingHostReplaced",
                    request_head("GET", "a.test", "/", {{"host", "evil.test"}, {"user-agent", "t"}}, true),
                    "/", "[host: a.test][user-agent: t]"},
        RequestCase{"HostFieldWithoutAuthority", request_head("GET", "", "/", {{"host", "b.test"}}, true),
                    "/", "[host: b.test]"},
        RequestCase{
            "CookieCrumbsJoined",
            request_head("GET", "a.test", "/", {{"cookie", "a=1"}, {"x", "1"}, {"cookie", "b=2"}}, true), "/",
            "[host: a.test][cookie: a=1; b=2][x: 1]"},
        RequestCase{"BodyWithLength", request_head("POST", "a.test", "/u", {{"content-length", "12"}}, false),
                    "/u", "[host: a.test][content-length: 12]"},
        RequestCase{"BodyWithoutLengthIsChunked",
                    request_head("POST", "a.test", "/u", {{"content-type", "a/b"}}, false), "/u",
                    "[host: a.test][content-type: a/b][transfer-encoding: chunked]"},
        RequestCase{
            "ConnectionSpecificNeverCross",
            request_head("GET", "a.test", "/",
                         {{"connection", "x"}, {"transfer-encoding", "chunked"}, {"te", "trailers"}}, true),
            "/", "[host: a.test][te: trailers]"},
        RequestCase{"LineBreaksNeverCross",
                    request_head("GET", "a.test", "/", {{"x-inject", "a\r\nEvil: 1"}}, true), "/",
                    "[host: a.test]"},
        RequestCase{
            "ExtendedConnectKeepsItsProtocol",
            RequestHead{
                "CONNECT", "https", "a.test", "/chat", {{"sec-websocket-version", "13"}}, false, "websocket"},
            "/chat",
            "[host: a.test][:protocol: websocket][sec-websocket-version: 13][transfer-encoding: chunked]"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

struct WebSocketCase {
    const char* name;
    const char* method;
    std::vector<std::pair<std::string, std::string>> fields;
    bool websocket;

    friend void PrintTo(const WebSocketCase& value, std::ostream* out) { *out << value.name; }
};

class WebSocketOnHttp2 : public ::testing::TestWithParam<WebSocketCase> {};

TEST_P(WebSocketOnHttp2, IsToldFromItsMethodAndFields) {
    http1::HeaderMap headers;
    for (const auto& [name, value] : GetParam().fields)
        headers.insert(name, value);
    EXPECT_EQ(shared::is_http2_websocket_request(GetParam().method, headers), GetParam().websocket);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WebSocketOnHttp2,
    ::testing::Values(
        WebSocketCase{"ExtendedConnect", "CONNECT", {{":protocol", "websocket"}}, true},
        WebSocketCase{"ExtendedConnectForAnotherProtocol", "CONNECT", {{":protocol", "connect-udp"}}, false},
        WebSocketCase{"ProtocolOnAGetIsNoHandshake", "GET", {{":protocol", "websocket"}}, false},
        WebSocketCase{"KeyField", "GET", {{"Sec-WebSocket-Key", "a2V5"}}, true},
        WebSocketCase{"ProtocolField", "GET", {{"sec-websocket-protocol", "chat"}}, true},
        WebSocketCase{"UpgradeField", "GET", {{"upgrade", "WebSocket"}}, true},
        WebSocketCase{"PlainRequest", "GET", {{"accept", "*/*"}}, false}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(StreamHeads, RequestTowardsHttp2TakesItsAuthorityAndPath) {
    http1::Http1Request request;
    request.method = "GET";
    request.uri = "http://user@origin.test:81/a/b?c=d";
    request.headers.insert("Accept", "*/*");
    auto head = h2_request_from_http1(request, "http");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->authority, "origin.test:81");
    EXPECT_EQ(head->path, "/a/b?c=d");
    EXPECT_EQ(head->scheme, "http");
    EXPECT_EQ(fields_text(head->headers), "[accept: */*]");

    request.headers.insert("Host", "named.test");
    head = h2_request_from_http1(request, "http");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->authority, "named.test");

    request.method = "CONNECT";
    EXPECT_FALSE(h2_request_from_http1(request, "http"));
}

TEST(StreamHeads, ResponseTowardsHttp1IsFramedForItsBody) {
    const auto chunked = http1_response_from_h2(ResponseHead{200, {{"content-type", "a/b"}}, false}, "GET");
    EXPECT_EQ(chunked.reason, "OK");
    EXPECT_EQ(map_text(chunked.headers), "[content-type: a/b][transfer-encoding: chunked]");
    const auto sized = http1_response_from_h2(ResponseHead{200, {{"content-length", "4"}}, false}, "GET");
    EXPECT_EQ(map_text(sized.headers), "[content-length: 4]");
    const auto head = http1_response_from_h2(ResponseHead{200, {}, false}, "HEAD");
    EXPECT_EQ(map_text(head.headers), "");
    const auto not_modified = http1_response_from_h2(ResponseHead{304, {}, false}, "GET");
    EXPECT_EQ(map_text(not_modified.headers), "");
    const auto cookies = http1_response_from_h2(
        ResponseHead{200, {{"set-cookie", "a=1"}, {"set-cookie", "b=2"}}, true}, "GET");
    EXPECT_EQ(cookies.set_cookies, (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(map_text(cookies.headers), "[content-length: 0]");
}

}  // namespace
}  // namespace kestrow::protocols::http2
