#include <gtest/gtest.h>

#include "kestrow/rules/forward_engine/forward_request_info.hpp"

namespace kestrow::rules::forward_engine {
namespace {

using Query = std::map<std::string, std::string>;

TEST(ForwardRequestInfo, CreateSplitsTheTargetByteForByte) {
    struct Row {
        const char* target;
        const char* path;
        Query query;
    };
    const Row rows[] = {
        {"/p", "/p", {}},
        {"/a?x=1&x=2", "/a", {{"x", "2"}}},
        {"/a?b", "/a", {{"b", ""}}},
        {"/a?", "/a", {{"", ""}}},
        {"/a?k=v=w", "/a", {{"k", "v=w"}}},
        {"/a?s=%20+x", "/a", {{"s", "%20+x"}}},
        {"/p?a=1?b", "/p", {{"a", "1?b"}}},
        {"/a?x=1&&y=2&", "/a", {{"x", "1"}, {"", ""}, {"y", "2"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        const auto info = ForwardRequestInfo::create("http", "h", 80, row.target, {{"Host", "h"}});
        EXPECT_EQ(info.path, row.path);
        EXPECT_EQ(info.query, row.query);
        EXPECT_EQ(info.method, "GET");
        EXPECT_EQ(info.scheme, "http");
        EXPECT_EQ(info.port, 80);
        EXPECT_EQ(info.headers.at("Host"), "h");
    }
    EXPECT_EQ(ForwardRequestInfo::create("https", "h", 443, "/", {}).with_method("post").method, "post");
}

TEST(ForwardRequestInfo, FromUrlParsesLikeABrowser) {
    const auto info = ForwardRequestInfo::from_url("HTTPS://Api.Example.COM:443/x?q=a+b&&q=%41#frag");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->scheme, "https");
    EXPECT_EQ(info->host, "api.example.com");
    EXPECT_EQ(info->port, std::nullopt);
    EXPECT_EQ(info->path, "/x");
    EXPECT_EQ(info->query, (Query{{"q", "A"}}));
    EXPECT_EQ(info->method, "GET");
    EXPECT_TRUE(info->headers.empty());

    const auto plain = ForwardRequestInfo::from_url("http://example.com:8080");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->port, 8080);
    EXPECT_EQ(plain->path, "/");
    EXPECT_EQ(ForwardRequestInfo::from_url("http://x/a/./b/../c")->path, "/a/c");
    EXPECT_EQ(ForwardRequestInfo::from_url("http://[::1]:9/")->host, "[::1]");
    EXPECT_EQ(ForwardRequestInfo::from_url("http://x/?a=%2B+")->query, (Query{{"a", "+ "}}));
}

TEST(ForwardRequestInfo, FromUrlErrors) {
    const auto relative = ForwardRequestInfo::from_url("example.com/path");
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().kind(), utils::HttpError::Kind::InvalidHttpRequest);
    EXPECT_EQ(relative.error().to_string(),
              "Invalid HTTP request: Failed to parse URL: relative URL without a base");
    EXPECT_FALSE(ForwardRequestInfo::from_url("http://exa mple.com/").has_value());
}

}  // namespace
}  // namespace kestrow::rules::forward_engine
