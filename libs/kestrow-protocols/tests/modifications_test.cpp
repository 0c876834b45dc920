#include "kestrow/protocols/engines/pipeline/modifications.hpp"
#include "kestrow/protocols/engines/http1/bytes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrow::protocols::http1 {
namespace {

namespace rq = rules::forward_config::modify_request_operation;
namespace rs = rules::forward_config::modify_response_operation;
namespace jp = rules::forward_config::json_patch_operation;
using pipeline::JsonPatchOperation;
using pipeline::ModifyRequestOperation;
using pipeline::ModifyResponseOperation;

std::string text(const std::optional<Bytes>& body) {
    return body ? std::string(body->begin(), body->end()) : "<none>";
}
Bytes bytes(std::string_view t) {
    return Bytes(t.begin(), t.end());
}
std::vector<HeaderField> modified_fields_of(const HeaderMap& map) {
    return {map.begin(), map.end()};
}

Http1Request request_to(std::string uri) {
    Http1Request r;
    r.method = "GET";
    r.uri = std::move(uri);
    return r;
}

TEST(RequestModifications, RewriteTargetTable) {
    struct Row {
        const char* name;
        std::string uri;
        std::optional<std::string> method;
        std::optional<std::string> url;
        std::string expected_uri;
        std::optional<std::string> expected_host;  // none: Host untouched (absent)
    };
    const Row rows[] = {
        {"method_only", "http://h/old", "PUT", std::nullopt, "http://h/old", std::nullopt},
        {"path_and_query_merged", "http://h/old?y=2", std::nullopt, "/new?x=1", "http://h/new?x=1", "h"},
        {"query_only", "http://h/p?y=2", std::nullopt, "?a=b", "http://h/p?a=b", "h"},
        {"query_with_repeated_marks", "http://h/p?y=2", std::nullopt, "??a=b", "http://h/p?a=b", "h"},
        {"path_drops_query", "http://h/p?y=2", std::nullopt, "/q", "http://h/q", "h"},
        {"fragment_kept", "http://h:8080/p#frag", std::nullopt, "/q", "http://h:8080/q#frag", "h:8080"},
        {"relative_path_resolved", "http://h/dir/a?y=2", std::nullopt, "b?x=1", "http://h/dir/b?x=1", "h"},
        {"relative_on_origin_form", "/p", std::nullopt, "/q?z", "/q?z", std::nullopt},
        {"absolute_with_port", "/p", std::nullopt, "http://h:8080/x", "http://h:8080/x", "h:8080"},
        {"absolute_default_port", "/p", std::nullopt, "http://h:80/x", "http://h:80/x", "h"},
    };
    for (const auto& row : rows) {
        auto request = request_to(row.uri);
        const std::vector<ModifyRequestOperation> ops = {{rq::RewriteRequestTarget{row.method, row.url}}};
        ASSERT_TRUE(pipeline::apply_request_modifications(request, ops)) << row.name;
        EXPECT_EQ(request.uri, row.expected_uri) << row.name;
        EXPECT_EQ(request.method, row.method.value_or("GET")) << row.name;
        const auto host = request.get_header("host");
        EXPECT_EQ(host ? std::optional<std::string>(std::string(*host)) : std::nullopt, row.expected_host)
            << row.name;
    }
}

TEST(RequestModifications, HeadersAndBodies) {
    auto request = request_to("/");
    request.headers.insert("Content-Type", "text/plain");
    const std::vector<ModifyRequestOperation> ops = {
        {rq::SetRequestHeaders{{{"X-A", "1"}, {"x-a", "2"}}}},
        {rq::RemoveRequestHeaders{{"ABSENT"}}},
        {rq::RenameRequestHeaders{{{"x-A", "X-Renamed"}}}},
        {rq::ReplaceRequestBody{rules::forward_config::ReplaceBodyTypeConfig::Raw, "", std::nullopt,
                                std::nullopt}},
    };
    ASSERT_TRUE(pipeline::apply_request_modifications(request, ops));
    EXPECT_EQ(modified_fields_of(request.headers),
              (std::vector<HeaderField>{
                  {"Content-Type", "text/plain"}, {"X-Renamed", "2"}, {"Content-Length", "0"}}));
    EXPECT_EQ(text(request.body), "");
}

TEST(RequestModifications, FormBodyTypeStillUsesTheContentText) {
    auto request = request_to("/");
    const std::vector<ModifyRequestOperation> ops = {
        {rq::ReplaceRequestBody{rules::forward_config::ReplaceBodyTypeConfig::XWwwFormUrlencoded, "",
                                std::vector<rules::forward_config::ModifyHeaderEntryConfig>{{"a", "1"}},
                                std::string("application/x-www-form-urlencoded")}}};
    ASSERT_TRUE(pipeline::apply_request_modifications(request, ops));
    EXPECT_EQ(text(request.body), "");
    EXPECT_EQ(request.get_header("content-type"), "application/x-www-form-urlencoded");
}

TEST(RequestModifications, JsonPatchOnAbsentBody) {
    auto request = request_to("/");
    const std::vector<ModifyRequestOperation> ops = {{rq::PatchJsonRequestBody{{{jp::Set{"$.missing", 1}}}}}};
    ASSERT_TRUE(pipeline::apply_request_modifications(request, ops));
    EXPECT_EQ(text(request.body), "{}");
    EXPECT_EQ(request.get_header("content-type"), "application/json");
    EXPECT_EQ(request.get_header("content-length"), "2");
}

TEST(RequestModifications, FailureStopsTheListAndKeepsEarlierChanges) {
    auto request = request_to("/");
    const std::vector<ModifyRequestOperation> ops = {
        {rq::SetRequestHeaders{{{"X-Before", "1"}}}},
        {rq::TextReplaceRequestBody{"(", "x", true, std::nullopt}},
        {rq::SetRequestHeaders{{{"X-After", "1"}}}},
    };
    const auto r = pipeline::apply_request_modifications(request, ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), utils::HttpError::Kind::RuleActionFailed);
    EXPECT_TRUE(r.error().to_string().starts_with("Rule action failed: Invalid regex pattern: "))
        << r.error();
    EXPECT_TRUE(request.get_header("x-before"));
    EXPECT_FALSE(request.get_header("x-after"));
    EXPECT_EQ(text(request.body), "") << "the absent body became empty";
}

TEST(TextReplace, Table) {
    struct Row {
        const char* name;
        std::string body;
        std::string find;
        std::string replace;
        bool regex;
        bool all;
        std::string expected;
    };
    const Row rows[] = {
        {"plain_all", "aXa", "a", "b", false, true, "bXb"},
        {"plain_first", "aXa", "a", "b", false, false, "bXa"},
        {"plain_literal_dollar", "a", "a", "$1$$", false, true, "$1$$"},
        {"plain_empty_find_all", "ab", "", "-", false, true, "-a-b-"},
        {"plain_empty_find_first", "ab", "", "-", false, false, "-ab"},
        {"plain_empty_find_multibyte", "\xC3\xA9", "", "-", false, true, "-\xC3\xA9-"},
        {"plain_no_match", "abc", "z", "y", false, true, "abc"},
        {"regex_group", "12px", "(\\d+)px", "$1 pt", true, true, "12 pt"},
        {"regex_named_braced", "k=v", "(?P<key>\\w+)=(?P<val>\\w+)", "${val}=${key}", true, true, "v=k"},
        {"regex_named_bare", "k=v", "(?P<key>\\w+)=(?P<val>\\w+)", "$val:$key", true, true, "v:k"},
        {"regex_dollar_escape", "a", "a", "$$1", true, true, "$1"},
        {"regex_unknown_group_empty", "a", "a", "[$9]", true, true, "[]"},
        {"regex_name_swallows_letters", "a", "(a)", "$1x", true, true, ""},
        {"regex_first_only", "a1b2", "\\d", "#", true, false, "a#b2"},
        {"regex_empty_matches", "baaac", "a*", "-", true, true, "-b-c-"},
        {"regex_anchor_in_middle", "xx", "^x", "y", true, true, "yx"},
    };
    for (const auto& row : rows) {
        const auto r =
            pipeline::apply_text_replace(bytes(row.body), row.find, row.replace, row.regex, row.all);
        ASSERT_TRUE(r) << row.name << ": " << r.error();
        EXPECT_EQ(*r, row.expected) << row.name;
    }
}

TEST(TextReplace, Errors) {
    const auto bad_utf8 = pipeline::apply_text_replace(bytes("a\xff"), "a", "b", false, true);
    ASSERT_FALSE(bad_utf8);
    EXPECT_EQ(bad_utf8.error().to_string(),
              "Rule action failed: Body is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 1");
    const auto bad_regex = pipeline::apply_text_replace(bytes("a"), "(", "b", true, true);
    ASSERT_FALSE(bad_regex);
    EXPECT_TRUE(bad_regex.error().message().starts_with("Invalid regex pattern: ")) << bad_regex.error();
}

TEST(JsonPatch, Table) {
    struct Row {
        const char* name;
        std::string body;
        std::vector<JsonPatchOperation> ops;
        std::string expected;  // body, or the error's display text
    };
    const Row rows[] = {
        {"set_nothing_compacts", "{\n  \"a\": 1\n}", {{jp::Set{"$.zz", 2}}}, "{\"a\":1}"},
        {"set_nested",
         "{\"a\":{\"b\":1},\"c\":[1,2]}",
         {{jp::Set{"$.a.b", "x"}}, {jp::Set{"$.c[*]", 0}}},
         "{\"a\":{\"b\":\"x\"},\"c\":[0,0]}"},
        {"remove_member_and_element",
         "{\"a\":1,\"b\":2,\"c\":[1,2,3]}",
         {{jp::Remove{"$.a"}}, {jp::Remove{"$.c[1]"}}},
         "{\"c\":[1,3],\"b\":2}"},
        {"rename_swaps_last_in",
         "{\"a\":1,\"c\":2,\"d\":3}",
         {{jp::Rename{"$.a", "$.b"}}},
         "{\"d\":3,\"c\":2,\"b\":1}"},
        {"rename_onto_existing", "{\"a\":1,\"b\":2,\"c\":3}", {{jp::Rename{"a", "b"}}}, "{\"c\":3,\"b\":1}"},
        {"rename_dotted_name",
         "{\"a.b\":1,\"a\":{\"b\":2}}",
         {{jp::Rename{"$.a.b", "x"}}},
         "{\"a\":{\"b\":2},\"x\":1}"},
        {"rename_missing", "{\"a\":1}", {{jp::Rename{"zz", "b"}}}, "{\"a\":1}"},
        {"rename_on_array",
         "[1]",
         {{jp::Rename{"a", "b"}}},
         "Rule action failed: Rename currently only supports top-level JSON object fields"},
        {"rename_empty",
         "{}",
         {{jp::Rename{"$.", "b"}}},
         "Rule action failed: Rename JSON path cannot be empty"},
        {"bad_path", "{}", {{jp::Set{"$[?(@.a)]", 1}}}, "JSONPath"},
        {"not_json", "{", {}, "Rule action failed: Body is not valid JSON: "},
        {"blank_body_is_not_empty", " ", {}, "Rule action failed: Body is not valid JSON: "},
        {"empty_body_is_object", "", {{jp::Set{"$", 5}}}, "5"},
    };
    for (const auto& row : rows) {
        const auto r = pipeline::apply_json_patch_operations(bytes(row.body), row.ops);
        const std::string got = r ? std::string(r->begin(), r->end()) : r.error().to_string();
        if (row.expected == "JSONPath") {
            EXPECT_TRUE(got.starts_with("Rule action failed: JSONPath error: ")) << row.name << ": " << got;
        } else if (row.expected.ends_with(": ")) {
            EXPECT_TRUE(got.starts_with(row.expected)) << row.name << ": " << got;
        } else {
            EXPECT_EQ(got, row.expected) << row.name;
        }
    }
}

TEST(ResponseModifications, StatusHeadersExtraHeaders) {
    Http1Response response;
    response.status = 200;
    response.reason = "OK";
    response.headers.insert("set-cookie", "x=1");
    response.set_cookies = {"y=2"};
    const std::vector<ModifyResponseOperation> ops = {
        {rs::RewriteResponseStatus{404, std::nullopt}},
        {rs::RemoveResponseHeaders{{"Set-Cookie"}}},
        {rs::SetResponseHeaders{{{"Content-Type", "application/json"}}}},
    };
    HeaderMap extra{{"content-type", "text/plain"}};
    ASSERT_TRUE(pipeline::apply_response_modifications(response, ops, &extra));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.reason, "OK") << "a new code alone keeps the reason phrase";
    EXPECT_EQ(response.set_cookies, std::vector<std::string>{"y=2"});
    EXPECT_EQ(modified_fields_of(response.headers),
              (std::vector<HeaderField>{{"content-type", "text/plain"}}));
}

TEST(ResponseModifications, BodiesAndFailureSkipsExtraHeaders) {
    Http1Response response;
    response.body = bytes("{\"a\":1}");
    const std::vector<ModifyResponseOperation> ops = {
        {rs::PatchJsonResponseBody{{{jp::Set{"$.a", 2}}}}},
        {rs::TextReplaceResponseBody{"2", "3", std::nullopt, std::nullopt}},
        {rs::RewriteResponseStatus{std::nullopt, std::string("Changed")}},
    };
    ASSERT_TRUE(pipeline::apply_response_modifications(response, ops));
    EXPECT_EQ(text(response.body), "{\"a\":3}");
    EXPECT_EQ(response.reason, "Changed");
    EXPECT_EQ(response.get_header("content-length"), "7");
    EXPECT_EQ(response.get_header("content-type"), "application/json");

    HeaderMap extra{{"X-Extra", "1"}};
    const std::vector<ModifyResponseOperation> failing = {{rs::PatchJsonResponseBody{{{jp::Set{"$[", 2}}}}}};
    response.body = bytes("{}");
    ASSERT_FALSE(pipeline::apply_response_modifications(response, failing, &extra));
    EXPECT_FALSE(response.get_header("x-extra"));
}

}  // namespace
}  // namespace kestrow::protocols::http1
