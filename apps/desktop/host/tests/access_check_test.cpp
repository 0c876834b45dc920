#include <gtest/gtest.h>

#include <boost/beast/http.hpp>

#include "interface/access_check.hpp"

namespace kestrow::host::interface {
namespace {

namespace http = boost::beast::http;

const std::string kToken(64, 'a');
const std::string kOtherToken(64, 'b');

struct AccessCase {
    const char* name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    bool allowed;
    bool set_cookie;
};

class AccessCheckTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessCheckTest, AdmitsOnlyTokenHostAndOrigin) {
    const auto& param = GetParam();
    http::request<http::empty_body> request(http::verb::get, param.target, 11);
    for (const auto& [name, value] : param.headers) {
        request.insert(name, value);
    }
    const auto decision = check_access(request, ServerAddress{8810}, AccessToken(kToken));
    EXPECT_EQ(decision.allowed, param.allowed);
    EXPECT_EQ(decision.set_cookie, param.set_cookie);
}

const std::string kHost = "127.0.0.1:8810";

INSTANTIATE_TEST_SUITE_P(
    Requests, AccessCheckTest,
    ::testing::Values(
        AccessCase{"header_token", "/", {{"Host", kHost}, {"X-Kestrow-Token", kToken}}, true, false},
        AccessCase{
            "cookie_token", "/", {{"Host", kHost}, {"Cookie", "a=1; kestrow_token=" + kToken}}, true, false},
        AccessCase{"query_token_sets_cookie", "/?token=" + kToken, {{"Host", kHost}}, true, true},
        AccessCase{
            "query_token_among_others", "/x?a=1&token=" + kToken + "#h", {{"Host", kHost}}, true, true},
        AccessCase{"own_origin",
                   "/",
                   {{"Host", kHost}, {"Origin", "http://127.0.0.1:8810"}, {"X-Kestrow-Token", kToken}},
                   true,
                   false},
        AccessCase{"no_token", "/", {{"Host", kHost}}, false, false},
        AccessCase{"wrong_token", "/", {{"Host", kHost}, {"X-Kestrow-Token", kOtherToken}}, false, false},
        AccessCase{"short_token", "/", {{"Host", kHost}, {"X-Kestrow-Token", "aaaa"}}, false, false},
        AccessCase{"wrong_header_beats_cookie",
                   "/",
                   {{"Host", kHost}, {"X-Kestrow-Token", kOtherToken}, {"Cookie", "kestrow_token=" + kToken}},
                   false,
                   false},
        AccessCase{"wrong_query", "/?token=" + kOtherToken, {{"Host", kHost}}, false, false},
        AccessCase{
            "foreign_host", "/", {{"Host", "evil.example:8810"}, {"X-Kestrow-Token", kToken}}, false, false},
        AccessCase{
            "localhost_name", "/", {{"Host", "localhost:8810"}, {"X-Kestrow-Token", kToken}}, false, false},
        AccessCase{
            "other_port", "/", {{"Host", "127.0.0.1:8811"}, {"X-Kestrow-Token", kToken}}, false, false},
        AccessCase{"no_host", "/", {{"X-Kestrow-Token", kToken}}, false, false},
        AccessCase{"two_hosts",
                   "/",
                   {{"Host", kHost}, {"Host", "evil.example"}, {"X-Kestrow-Token", kToken}},
                   false,
                   false},
        AccessCase{"foreign_origin",
                   "/",
                   {{"Host", kHost}, {"Origin", "http://evil.example"}, {"X-Kestrow-Token", kToken}},
                   false,
                   false},
        AccessCase{"null_origin",
                   "/",
                   {{"Host", kHost}, {"Origin", "null"}, {"X-Kestrow-Token", kToken}},
                   false,
                   false},
        AccessCase{"https_origin",
                   "/",
                   {{"Host", kHost}, {"Origin", "https://127.0.0.1:8810"}, {"X-Kestrow-Token", kToken}},
                   false,
                   false}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(AccessTokenTest, GeneratesDistinct256BitTokens) {
    const auto first = AccessToken::generate();
    const auto second = AccessToken::generate();
    EXPECT_EQ(first.text().size(), 64u);
    EXPECT_EQ(first.text().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first.text(), second.text());
    EXPECT_TRUE(first.matches(first.text()));
    EXPECT_FALSE(first.matches(second.text()));
    EXPECT_FALSE(AccessToken("").matches(""));
}

TEST(AccessCheckTest, QueryParameterAndPath) {
    EXPECT_EQ(query_parameter("/bridge?label=main&token=x", "label"), "main");
    EXPECT_EQ(query_parameter("/bridge?label=main", "token"), std::nullopt);
    EXPECT_EQ(target_path("/ipc/echo?x=1"), "/ipc/echo");
    EXPECT_EQ(token_cookie(AccessToken(kToken)),
              "kestrow_token=" + kToken + "; Path=/; HttpOnly; SameSite=Strict");
}

}  // namespace
}  // namespace kestrow::host::interface
