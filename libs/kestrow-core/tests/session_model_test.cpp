#include <gtest/gtest.h>

#include <string>

#include "kestrow/core/body_type.hpp"
#include "kestrow/core/clock.hpp"
#include "kestrow/core/session.hpp"
#include "kestrow/core/session_filter.hpp"
#include "kestrow/core/session_list_response.hpp"
#include "kestrow/core/session_summary.hpp"
#include "kestrow/core/session_update.hpp"
#include "kestrow/core/stat_item.hpp"

namespace kestrow::core {
namespace {

using utils::Json;
using utils::to_json_text;

TEST(Session, DefaultRecord) {
    const Session session;
    EXPECT_EQ(session.state, SessionState::Started);
    EXPECT_EQ(session.status_code, 0);
    EXPECT_TRUE(session.request_body.is_none());
    EXPECT_TRUE(session.response_body.is_none());
    EXPECT_EQ(session.timing, metrics::Timing{});
    EXPECT_TRUE(session.request_headers.empty());
    EXPECT_TRUE(session.response_headers.empty());
    EXPECT_TRUE(session.response_set_cookies.empty());
    EXPECT_TRUE(session.matched_rules.empty());
    EXPECT_FALSE(session.domain || session.completed_at || session.tls_info || session.stream_id);
    EXPECT_FALSE(session.error);
}

TEST(SessionState, StorageTextsRoundTripExactly) {
    for (int i = 0; i <= static_cast<int>(SessionState::Completed); ++i) {
        const auto state = static_cast<SessionState>(i);
        EXPECT_EQ(session_state_from_str(to_storage_text(state)), state);
    }
    EXPECT_EQ(to_storage_text(SessionState::TcpConnected), "tcp_connected");
    EXPECT_EQ(session_state_from_str("completed"), SessionState::Completed);
    EXPECT_EQ(session_state_from_str("Completed"), std::nullopt);
    EXPECT_EQ(session_state_from_str(""), std::nullopt);
}

TEST(Clock, TimestampsAgree) {
    const std::uint64_t ms = current_timestamp_ms();
    const std::uint64_t s = current_timestamp();
    EXPECT_GT(ms, 1'600'000'000'000u);
    EXPECT_LE(s, current_timestamp_ms() / 1000);
    EXPECT_GE(s, ms / 1000);
}

TEST(SessionSummaryJson, EmptyOptionalsStillWriteAll35Keys) {
    SessionSummary summary;
    summary.id = "SES1";
    const Json value = utils::to_json_value(summary);
    ASSERT_EQ(value.size(), 35u);
    const char* keys[] = {"id",
                          "connection_id",
                          "protocol",
                          "method",
                          "url",
                          "domain",
                          "status_code",
                          "state",
                          "proxy_protocol",
                          "error",
                          "error_msg",
                          "created_at",
                          "completed_at",
                          "timing",
                          "client_ip",
                          "client_port",
                          "process_id",
                          "process_name",
                          "process_icon_path",
                          "downstream_proxy_ip",
                          "downstream_proxy_port",
                          "server_ip",
                          "server_port",
                          "is_bypass",
                          "dns_source",
                          "matched_rules",
                          "user_agent",
                          "tls_info",
                          "request",
                          "response",
                          "resource_type",
                          "is_pinned",
                          "is_important",
                          "note",
                          "colors"};
    std::size_t index = 0;
    for (const auto& [key, item] : value.items()) {
        EXPECT_EQ(key, keys[index++]);
    }
    EXPECT_TRUE(value["completed_at"].is_null());
    EXPECT_TRUE(value["tls_info"].is_null());
    EXPECT_TRUE(value["note"].is_null());
    EXPECT_EQ(value["matched_rules"], Json::array());
    EXPECT_TRUE(value["request"].is_object());
    EXPECT_TRUE(value["response"].is_object());
    EXPECT_EQ(value["timing"].size(), 12u);
    EXPECT_EQ(value["state"], "completed");
    EXPECT_EQ(value["domain"], "");
    EXPECT_EQ(to_json_text(summary), utils::dump_compact(value));
}

TEST(SessionSummaryJson, CarriesMarksAndRules) {
    SessionSummary summary;
    summary.state = SessionState::ResponseReceived;
    summary.completed_at = 2000;
    summary.is_pinned = true;
    summary.note.emplace("look");
    summary.matched_rules = {rules::MatchedRule{"r1", "Rule one", {"path: /x"}, "forward"}};
    const std::string text = to_json_text(summary);
    EXPECT_NE(text.find(R"("state":"response_received")"), std::string::npos);
    EXPECT_NE(text.find(R"("completed_at":2000,)"), std::string::npos);
    EXPECT_NE(
        text.find(
            R"("matched_rules":[{"rule_id":"r1","rule_name":"Rule one","matched_conditions":["path: /x"],)"
            R"("action_type":"forward"}])"),
        std::string::npos);
    EXPECT_NE(text.find(R"("is_pinned":true,"is_important":false,"note":"look","colors":null})"),
              std::string::npos);
}

TEST(StatItemJson, NegativeCountKeepsItsSign) {
    EXPECT_EQ(to_json_text(StatItem{"a.test", "a.test", 3}),
              R"({"value":"a.test","label":"a.test","count":3})");
    EXPECT_EQ(to_json_text(StatItem{"x", "y", -2}), R"({"value":"x","label":"y","count":-2})");
}

TEST(BodyTypeJson, ReadsOnlyTheVariantNames) {
    EXPECT_EQ(utils::read_json_text<BodyType>(R"("Request")"), BodyType::Request);
    EXPECT_EQ(utils::read_json_text<BodyType>(R"("Response")"), BodyType::Response);
    const auto lower = utils::read_json_text<BodyType>(R"("request")");
    ASSERT_FALSE(lower);
    EXPECT_EQ(lower.error().message, "unknown variant `request`, expected `Request` or `Response`");
    EXPECT_EQ(diagnostic_name(BodyType::Response), "Response");
}

struct FilterRow {
    const char* name;
    const char* text;
    const char* error;  // empty: must succeed
};

class SessionFilterReading : public ::testing::TestWithParam<FilterRow> {};

TEST_P(SessionFilterReading, Row) {
    const auto read = utils::read_json_text<SessionFilter>(GetParam().text);
    if (std::string(GetParam().error).empty()) {
        EXPECT_TRUE(read) << read.error().message;
    } else {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SessionFilterReading,
    ::testing::Values(
        FilterRow{"page_as_text", R"({"page":"2"})", "invalid type: string \"2\", expected u64"},
        FilterRow{"page_number", R"({"page":2})", ""},
        FilterRow{"status_too_large", R"({"status_code":70000})",
                  "invalid value: integer `70000`, expected u16"},
        FilterRow{"status_negative", R"({"status_code":-1})", "invalid value: integer `-1`, expected u16"},
        FilterRow{"status_fraction", R"({"status_code":200.5})",
                  "invalid type: floating point `200.5`, expected u16"},
        FilterRow{"time_range_short", R"({"time_range":[1]})",
                  "invalid length 1, expected a tuple of size 2"},
        FilterRow{"time_range_long", R"({"time_range":[1,2,3]})",
                  "invalid length 3, expected a tuple of size 2"},
        FilterRow{"time_range_null", R"({"time_range":null})", ""}, FilterRow{"empty_object", "{}", ""},
        FilterRow{"unknown_key", R"({"colour":"red"})", ""},
        FilterRow{"bool_as_text", R"({"is_pinned":"true"})",
                  "invalid type: string \"true\", expected a boolean"},
        FilterRow{"array_of_ten", R"([null,null,null,null,null,null,null,null,null,null])", ""},
        FilterRow{"array_short", R"([null,"GET"])",
                  "invalid length 2, expected struct SessionFilter with 10 elements"},
        FilterRow{"array_long", R"([null,null,null,null,null,null,null,null,null,null,null])",
                  "invalid length 11, expected fewer elements in array"},
        FilterRow{"text", R"("x")", "invalid type: string \"x\", expected struct SessionFilter"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(SessionFilterJson, ReadsEveryKeyAndTheLaterOfRepeatedKeys) {
    const auto read = utils::read_json_text<SessionFilter>(
        R"({"domain":"api","method":"GET","status_code":404,"time_range":[10,20],"page":1,"page":2,)"
        R"("page_size":50,"sort_by":"method","sort_order":"ASC","is_pinned":true,"is_important":false})");
    ASSERT_TRUE(read) << read.error().message;
    SessionFilter want;
    want.domain = "api";
    want.method = "GET";
    want.status_code = 404;
    want.time_range = TimeRange{10, 20};
    want.page = 2;
    want.page_size = 50;
    want.sort_by = "method";
    want.sort_order = "ASC";
    want.is_pinned = true;
    want.is_important = false;
    EXPECT_EQ(*read, want);
}

TEST(SessionUpdateJson, ReadsMarks) {
    const struct {
        const char* text;
        std::optional<SessionUpdate> want;
        const char* error;
    } rows[] = {
        {R"({"is_pinned":true,"note":""})", SessionUpdate{true, std::nullopt, "", std::nullopt}, ""},
        {R"({"note":null,"colors":"red"})", SessionUpdate{std::nullopt, std::nullopt, std::nullopt, "red"},
         ""},
        {R"({"other":1})", SessionUpdate{}, ""},
        {R"([null,true,null,null])", SessionUpdate{std::nullopt, true, std::nullopt, std::nullopt}, ""},
        {R"([true])", std::nullopt, "invalid length 1, expected struct SessionUpdate with 4 elements"},
        {R"(5)", std::nullopt, "invalid type: integer `5`, expected struct SessionUpdate"},
    };
    for (const auto& row : rows) {
        const auto read = utils::read_json_text<SessionUpdate>(row.text);
        if (row.want) {
            ASSERT_TRUE(read) << row.text << ": " << read.error().message;
            EXPECT_EQ(*read, *row.want) << row.text;
        } else {
            ASSERT_FALSE(read) << row.text;
            EXPECT_EQ(read.error().message, row.error);
        }
    }
    EXPECT_TRUE(SessionUpdate{}.is_empty());
    EXPECT_FALSE((SessionUpdate{std::nullopt, std::nullopt, "", std::nullopt}.is_empty()));
}

TEST(SessionListResponseJson, KeysInOrder) {
    SessionListResponse page;
    page.total = 7;
    page.page = 3;
    page.page_size = 2;
    EXPECT_EQ(to_json_text(page), R"({"sessions":[],"total":7,"page":3,"page_size":2})");
}

}  // namespace
}  // namespace kestrow::core
