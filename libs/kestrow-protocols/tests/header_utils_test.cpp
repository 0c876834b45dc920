#include "kestrow/protocols/engines/http1/header_utils.hpp"
#include "kestrow/protocols/engines/http1/header_merge.hpp"
#include "kestrow/protocols/engines/http1/parser.hpp"
#include "kestrow/protocols/engines/shared/origin_form.hpp"

#include <gtest/gtest.h>

#include "kestrow/utils/url.hpp"

namespace kestrow::protocols::http1 {
namespace {

std::vector<HeaderField> fields_of(const HeaderMap& map) {
    return {map.begin(), map.end()};
}

TEST(HeaderEdits, SetRemoveRename) {
    HeaderMap map{{"content-length", "5"}, {"CONTENT-LENGTH", "6"}, {"x", "1"}};
    http1::set_header_value(map, "Content-Length", "7");
    EXPECT_EQ(fields_of(map), (std::vector<HeaderField>{{"x", "1"}, {"Content-Length", "7"}}));

    http1::remove_header_case_insensitive(map, "X");
    EXPECT_EQ(fields_of(map), (std::vector<HeaderField>{{"Content-Length", "7"}}));

    HeaderMap rename{{"y", "1"}};
    http1::rename_header_case_insensitive(rename, "x-a", "X-B");
    EXPECT_EQ(fields_of(rename), (std::vector<HeaderField>{{"y", "1"}}));

    rename = HeaderMap{{"x-a", "new"}, {"X-B", "old"}};
    http1::rename_header_case_insensitive(rename, "x-a", "X-B");
    EXPECT_EQ(fields_of(rename), (std::vector<HeaderField>{{"X-B", "new"}}));

    rename = HeaderMap{{"X-A", "v"}};
    http1::rename_header_case_insensitive(rename, "X-A", "x-a");
    EXPECT_EQ(fields_of(rename), (std::vector<HeaderField>{{"x-a", "v"}}));
}

TEST(HeaderEdits, SyncBodyHeaders) {
    HeaderMap map{{"content-type", "text/html"}};
    http1::sync_body_headers(map, 0);
    EXPECT_EQ(map.get("content-type"), "text/html");
    EXPECT_EQ(map.find("Content-Length")->value, "0");
    http1::sync_body_headers(map, 12, std::string("application/json"));
    EXPECT_EQ(fields_of(map),
              (std::vector<HeaderField>{{"Content-Type", "application/json"}, {"Content-Length", "12"}}));
}

TEST(HeaderMerges, BothMerges) {
    HeaderMap map;
    Http1Parser::insert_header_merge(map, "Content-Length", "10");
    Http1Parser::insert_header_merge(map, "Content-Length", " 10 ");
    Http1Parser::insert_header_merge(map, "Content-Length", "11");
    EXPECT_EQ(map.find("Content-Length")->value, "10");

    http1::insert_header_merge(map, "Set-Cookie", "a=1");
    http1::insert_header_merge(map, "Set-Cookie", "b=2");
    EXPECT_EQ(map.find("Set-Cookie")->value, "a=1\nb=2");

    http1::insert_header_merge(map, "Cookie", "c=1");
    http1::insert_header_merge(map, "Cookie", "d=2");
    EXPECT_EQ(map.find("Cookie")->value, "c=1, d=2");
    Http1Parser::insert_header_merge(map, "Cookie", "e=3");
    EXPECT_EQ(map.find("Cookie")->value, "c=1, d=2; e=3");

    http1::insert_header_merge(map, "Vary", "a");
    http1::insert_header_merge(map, "vary", "b");
    EXPECT_EQ(map.find("Vary")->value, "a");
    EXPECT_EQ(map.find("vary")->value, "b");
}

TEST(HeaderLists, Conversions) {
    const std::vector<HeaderField> entries = {{"A", "1"}, {"  ", "dropped"},       {"a", "2"},
                                              {"A", "3"}, {" Set-Cookie ", "s=1"}, {"set-cookie", "t=2"}};
    const auto map = http1::header_entries_to_hashmap_last_wins(entries);
    EXPECT_EQ(fields_of(map), (std::vector<HeaderField>{
                                  {"A", "3"}, {"a", "2"}, {" Set-Cookie ", "s=1"}, {"set-cookie", "t=2"}}));

    const auto [split, cookies] = http1::split_response_headers(entries);
    EXPECT_EQ(fields_of(split), (std::vector<HeaderField>{{"A", "3"}, {"a", "2"}}));
    EXPECT_EQ(cookies, (std::vector<std::string>{"s=1", "t=2"}));

    Http1Response response;
    response.headers = HeaderMap{{"X", "1"}};
    response.set_cookies = {"a=1", "b=2"};
    EXPECT_EQ(http1::response_headers_to_entries(response),
              (std::vector<HeaderField>{{"X", "1"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}));
    EXPECT_EQ(http1::hashmap_to_header_entries(response.headers), (std::vector<HeaderField>{{"X", "1"}}));
}

TEST(HeaderLists, CollectSetCookies) {
    Http1Response response;
    response.set_cookies = {"  a=1  ", ""};
    response.headers = HeaderMap{{"set-cookie", "b=2\r\n\nc=3"}};
    EXPECT_EQ(http1::collect_response_set_cookies(response), (std::vector<std::string>{"a=1", "b=2", "c=3"}));
}

TEST(BodyFramingNormalisation, Table) {
    struct Row {
        const char* name;
        HeaderMap headers;
        std::optional<std::string> body;
        std::vector<HeaderField> expected;
    };
    const Row rows[] = {
        {"no_body_chunked", {{"Transfer-Encoding", "chunked"}}, std::nullopt, {{"Content-Length", "0"}}},
        {"no_body_chunked_with_length",
         {{"Transfer-Encoding", "chunked"}, {"content-length", "7"}},
         std::nullopt,
         {{"content-length", "7"}}},
        {"no_body_untouched",
         {{"X", "1"}, {"content-length", "9"}},
         std::nullopt,
         {{"X", "1"}, {"content-length", "9"}}},
        {"body_replaces_framing",
         {{"Transfer-Encoding", "chunked"}, {"CONTENT-LENGTH", "1"}},
         "abc",
         {{"Content-Length", "3"}}},
    };
    for (const auto& row : rows) {
        Http1Response response;
        response.headers = row.headers;
        if (row.body)
            response.body = Bytes(row.body->begin(), row.body->end());
        http1::normalize_http1_body_headers(response);
        EXPECT_EQ(fields_of(response.headers), row.expected) << row.name;
    }
}

TEST(OriginForm, Table) {
    const std::pair<const char*, const char*> rows[] = {
        {"http://h/a?b#c", "/a?b"},
        {"https://h", "/"},
        {"http://h/?", "/?"},
        {"/x", "/x"},
        {"HTTP://h/a", "HTTP://h/a"},
        {"http://user:pw@h:8080/p/../q?x=1", "/q?x=1"},
        {"http://[bad/", "http://[bad/"},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(shared::normalize_uri_to_origin_form(in), out) << in;
}

// The origin form of absolute URIs in every shape is what the URL parser makes of them.
TEST(OriginForm, AgreesWithTheUrlParser) {
    const char* const uris[] = {
        "http://h/a?b#c",
        "http://example.com/1k",
        "http://127.0.0.1:8080/1k",
        "http://Example.COM:80/A/b",
        "https://h.example.org./x",
        "http://h?x=1",
        "http://h?",
        "http://h#frag",
        "http://h/#a?b",
        "http://h/a/./b",
        "http://h/a/../b",
        "http://h/a/.",
        "http://h/a/..",
        "http://h/.hidden/x.txt",
        "http://h/a%2e/b",
        "http://h/%2E%2e/b",
        "http://h/a b",
        "http://h/a\\b",
        "http://h/a{b}",
        "http://h/a?q=\"x\"",
        "http://h/a?q='x'",
        "http://h/a?q=`x`",
        "http://h/a?q=%20",
        "http://h/\xc3\xa9",
        "http://h:65535/p",
        "http://h:65536/p",
        "http://h:/p",
        "http://h:8a/p",
        "http://h:000080/p",
        "http://1.2.3.4/p",
        "http://255.0.10.1:8080/1k",
        "http://1.2.3.4.5/p",
        "http://1.2.3.4./p",
        "http://1.2.3/p",
        "http://01.2.3.4/p",
        "http://08.2.3.4/p",
        "http://1.2.3.256/p",
        "http://1.2.3.-1/p",
        "http://999.1.1.1/p",
        "http://0x7f.1/p",
        "http://a.0x1f/p",
        "http://a.b1/p",
        "http://a..b/p",
        "http://-a-/p",
        "http://xn--nxasmq6b/p",
        "http://user:pw@h/p",
        "http://[::1]:8/p",
        "http://[bad/",
        "http:///h/p",
        "http://h\t/p",
        "http://h/p\tq",
        "http://h_x/p",
        "http://h%41/p",
        "https://h",
        "http://h//a//b",
        "http://h/a?b?c",
        "http://h/~a-b_c!$&()*+,;=:@/",
    };
    for (const std::string_view uri : uris) {
        const auto parsed = utils::Url::parse(uri);
        std::string expected(uri);
        if (parsed) {
            expected = parsed->path().empty() ? std::string("/") : parsed->path();
            if (parsed->query())
                expected += "?" + *parsed->query();
        }
        EXPECT_EQ(shared::normalize_uri_to_origin_form(uri), expected) << uri;
    }
}

TEST(OriginForm, RequestPathTable) {
    const std::pair<const char*, const char*> rows[] = {
        {"http://user:pw@h/a/b.txt?x=1#c", "/a/b.txt"},
        {"https://h", "/"},
        {"/x?y", "/x"},
        {"/x#y", "/x"},
        {"http://[bad/", ""},
        {"h:443", ""},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(shared::request_path_of(in), out) << in;
}

TEST(OriginSanitising, HopByHopRemoval) {
    Http1Request request;
    request.method = "GET";
    request.uri = "http://h/p?q";
    request.headers = HeaderMap{{"Connection", "keep-alive, X-Foo"},
                                {"X-Foo", "1"},
                                {"Keep-Alive", "timeout=5"},
                                {"Proxy-Connection", "keep-alive"},
                                {"Proxy-Authorization", "Basic abc"},
                                {"Proxy-Authenticate", "x"},
                                {"Upgrade", "h2c"},
                                {"Trailer", "X"},
                                {"Transfer-Encoding", "gzip, chunked"},
                                {"TE", "trailers"},
                                {"Host", "h"}};
    shared::sanitize_request_for_origin_upstream(request);
    EXPECT_EQ(request.uri, "/p?q");
    EXPECT_EQ(fields_of(request.headers), (std::vector<HeaderField>{{"Connection", "keep-alive, X-Foo"},
                                                                    {"Transfer-Encoding", "gzip, chunked"},
                                                                    {"TE", "trailers"},
                                                                    {"Host", "h"}}));
}

TEST(OriginSanitising, CodingsAndTe) {
    struct Row {
        const char* name;
        HeaderMap headers;
        std::vector<HeaderField> expected;
    };
    const Row rows[] = {
        {"gzip_only_removed", {{"Transfer-Encoding", "gzip"}}, {}},
        {"te_with_other_codings_removed", {{"TE", "trailers, deflate"}}, {}},
        {"te_with_blank_removed", {{"te", " trailers"}}, {}},
        {"te_trailers_kept_any_case", {{"te", "TRAILERS"}}, {{"te", "TRAILERS"}}},
        {"connection_cannot_strip_framing",
         {{"Connection", "Content-Length, Host, Transfer-Encoding"}, {"Content-Length", "3"}, {"Host", "h"}},
         {{"Connection", "Content-Length, Host, Transfer-Encoding"}, {"Content-Length", "3"}, {"Host", "h"}}},
    };
    for (const auto& row : rows) {
        Http1Request request{"POST", "", 1, row.headers, std::nullopt};
        shared::sanitize_request_for_origin_upstream(request);
        EXPECT_EQ(request.uri, "/") << row.name << ": an empty target becomes /";
        EXPECT_EQ(fields_of(request.headers), row.expected) << row.name;
    }
}

TEST(OriginSanitising, WebSocketUpgradeKeepsItsFields) {
    Http1Request request;
    request.method = "GET";
    request.uri = "/chat";
    request.headers = HeaderMap{{"Connection", "keep-alive, Upgrade"},
                                {"Upgrade", "WebSocket"},
                                {"Keep-Alive", "1"},
                                {"Trailer", "x"},
                                {"Proxy-Authorization", "Basic abc"}};
    ASSERT_TRUE(shared::is_websocket_upgrade_request(request));
    shared::sanitize_request_for_origin_upstream(request);
    EXPECT_EQ(fields_of(request.headers), (std::vector<HeaderField>{{"Connection", "keep-alive, Upgrade"},
                                                                    {"Upgrade", "WebSocket"},
                                                                    {"Keep-Alive", "1"},
                                                                    {"Trailer", "x"}}));
}

TEST(WebSocketTests, RequestAndResponse) {
    const auto request_with = [](HeaderMap headers) {
        return Http1Request{"GET", "/", 1, std::move(headers), {}};
    };
    EXPECT_TRUE(shared::is_websocket_upgrade_request(
        request_with({{"Connection", "keep-alive, Upgrade"}, {"Upgrade", "websocket"}})));
    EXPECT_FALSE(shared::is_websocket_upgrade_request(
        request_with({{"Connection", "Upgrade"}, {"Upgrade", "websocket, h2c"}})));
    EXPECT_FALSE(shared::is_websocket_upgrade_request(request_with({{"Connection", "Upgrade"}})));
    EXPECT_FALSE(shared::is_websocket_upgrade_request(
        request_with({{"Connection", "Upgrade"}, {"Upgrade", " websocket"}})));

    Http1Response response;
    response.status = 101;
    response.headers = HeaderMap{{"Upgrade", "websocket"}};
    EXPECT_TRUE(shared::is_websocket_upgrade_response(response));
    response.status = 200;
    EXPECT_FALSE(shared::is_websocket_upgrade_response(response));
}

}  // namespace
}  // namespace kestrow::protocols::http1
