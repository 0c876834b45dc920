#include <gtest/gtest.h>

#include <string>

#include "kestrow/net/terminal_action.hpp"

namespace kestrow::net {
namespace {

std::string terminal_body_text(const TerminalActionResponse& response) {
    return std::string(response.body.begin(), response.body.end());
}

TEST(TerminalActionTest, RejectWithoutReason) {
    const auto response = execute_reject_action(403, std::nullopt);
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(terminal_body_text(response), "Request rejected by forward rule");
    EXPECT_EQ(
        response.headers,
        (TerminalHeaders{{"Content-Type", "text/plain"}, {"Content-Length", "32"}, {"Connection", "close"}}));
    EXPECT_EQ(response.message, "Request rejected by forward rule with status 403");
    EXPECT_TRUE(response.is_error);
    EXPECT_TRUE(response.set_cookies.empty());
}

TEST(TerminalActionTest, RejectWithEmptyReasonHasAnEmptyBody) {
    const auto response = execute_reject_action(451, std::string());
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(response.headers.at("Content-Length"), "0");
    EXPECT_EQ(response.message, "Request rejected by forward rule with status 451");
}

TEST(TerminalActionTest, OfflineAnswerHasFourHeaders) {
    const auto response = execute_offline_action();
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(terminal_body_text(response), "Simulated offline network");
    EXPECT_EQ(response.headers, (TerminalHeaders{{"Content-Type", "text/plain"},
                                                 {"Content-Length", "25"},
                                                 {"Connection", "close"},
                                                 {"X-Kestrow-Simulated", "offline"}}));
    EXPECT_EQ(response.message, "Simulated offline network");
    EXPECT_TRUE(response.is_error);
}

TEST(TerminalActionTest, InlineContentTypeIsSniffedWhenTheRuleGivesNone) {
    struct Row {
        const char* content;
        const char* type;
    };
    const Row rows[] = {
        {"{\"a\":1}", "application/json"},
        {"{\"a\":1}\n", "text/plain"},
        {"  <html><body></body></html>", "text/html"},
        {"<?xml version=\"1.0\"?><a/>", "application/xml"},
        {"hello", "text/plain"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.content);
        const auto response = execute_return_content_action(row.content, std::nullopt, 200, std::nullopt);
        EXPECT_EQ(response.headers.at("Content-Type"), row.type);
        EXPECT_EQ(response.headers.at("Content-Length"),
                  std::to_string(std::string_view(row.content).size()));
        EXPECT_EQ(terminal_body_text(response), row.content);
        EXPECT_FALSE(response.is_error);
        EXPECT_FALSE(response.message.has_value());
    }
    const auto csv = execute_return_content_action("{\"a\":1}", std::string("text/csv"), 201, std::nullopt);
    EXPECT_EQ(csv.headers.at("Content-Type"), "text/csv");
    EXPECT_EQ(csv.status, 201);
}

TEST(TerminalActionTest, RuleHeadersGoOverTheDefaultsByExactName) {
    const auto replaced =
        execute_return_content_action("hello world", std::nullopt, 200, RuleHeaders{{"Content-Length", "5"}});
    EXPECT_EQ(replaced.headers.at("Content-Length"), "5");
    EXPECT_EQ(replaced.headers.size(), 3u);

    const auto added = execute_return_content_action(
        "hello world", std::nullopt, 200, RuleHeaders{{"content-length", "5"}, {"content-type", "text/x"}});
    EXPECT_EQ(added.headers.at("Content-Length"), "11");
    EXPECT_EQ(added.headers.at("content-length"), "5");
    EXPECT_EQ(added.headers.at("Content-Type"), "text/plain");
    EXPECT_EQ(added.headers.at("content-type"), "text/x");
    EXPECT_EQ(added.headers.size(), 5u);
}

TEST(TerminalActionTest, SyntheticFailureCarriesTheErrorText) {
    const auto empty = execute_synthetic_failure_action("");
    EXPECT_EQ(empty.status, 599);
    EXPECT_TRUE(empty.body.empty());
    EXPECT_EQ(empty.headers.at("Content-Length"), "0");
    EXPECT_EQ(empty.message, "");
    EXPECT_TRUE(empty.is_error);

    const auto failed = execute_synthetic_failure_action("Connection timeout");
    EXPECT_EQ(terminal_body_text(failed), "Connection timeout");
    EXPECT_EQ(failed.message, "Connection timeout");
    EXPECT_EQ(failed.headers.at("Content-Type"), "text/plain");
}

TEST(TerminalActionTest, EscapesHtml) {
    const std::pair<const char*, const char*> rows[] = {
        {"a<b & c>", "a&lt;b &amp; c&gt;"},
        {"&lt;", "&amp;lt;"},
        {"say \"hi\" it's", "say &quot;hi&quot; it's"},
        {"", ""},
    };
    for (const auto& [input, expected] : rows)
        EXPECT_EQ(escape_html(input), expected) << input;
}

}  // namespace
}  // namespace kestrow::net
