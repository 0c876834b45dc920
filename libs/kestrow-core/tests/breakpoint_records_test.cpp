#include <gtest/gtest.h>

#include <string>

#include "kestrow/core/breakpoint/breakpoint_decision.hpp"
#include "kestrow/core/breakpoint/breakpoint_event.hpp"

namespace kestrow::core::breakpoint {
namespace {

using utils::to_json_text;

BreakpointRequestSnapshot get_request() {
    BreakpointRequestSnapshot request;
    request.method = "GET";
    request.url = "http://a.test/x";
    request.headers = {{"Host", "a.test"}};
    request.body_kind = BodyPreviewKind::Unknown;
    return request;
}

TEST(BreakpointEventJson, RequestStageHitWritesNullResponseAndRedirect) {
    BreakpointHitEvent hit;
    hit.hit_id = "5b2c3d4e-0000-4000-8000-000000000000";
    hit.rule_id = "r1";
    hit.stage = BreakpointStage::Request;
    hit.priority = -3;
    hit.timeout_sec = 30;
    hit.request = get_request();
    hit.timestamp_ms = 1700000000000;
    EXPECT_EQ(
        to_json_text(BreakpointEvent{hit}),
        R"({"type":"Hit","data":{"hit_id":"5b2c3d4e-0000-4000-8000-000000000000","session_id":null,)"
        R"("rule_id":"r1","rule_name":null,"action_id":null,"stage":"request","priority":-3,"timeout_sec":30,)"
        R"("request":{"method":"GET","url":"http://a.test/x","headers":[{"name":"Host","value":"a.test"}],)"
        R"("body_kind":"unknown","body_size":null,"content_type":null,"body_text":null,"body_base64":null,)"
        R"("body":null},"response":null,"redirect_context":null,"timestamp_ms":1700000000000}})");
}

TEST(BreakpointEventJson, ResponseStageHitCarriesBothSnapshotsAndRedirect) {
    BreakpointHitEvent hit;
    hit.hit_id = "h";
    hit.session_id = "SES1";
    hit.rule_id = "r";
    hit.rule_name = "Rule";
    hit.action_id = "a";
    hit.stage = BreakpointStage::Response;
    hit.request = get_request();
    BreakpointResponseSnapshot response;
    response.status_code = 200;
    response.status_message = "OK";
    response.body_kind = BodyPreviewKind::Empty;
    response.body_size = 0;
    response.body_text = "";
    response.body = "";
    hit.response = response;
    hit.redirect_context = BreakpointRedirectContext{"http://a.test/old", "/new", 302, 65535};
    const std::string text = to_json_text(BreakpointEvent{hit});
    EXPECT_NE(
        text.find(R"("response":{"status_code":200,"status_message":"OK","headers":[],"body_kind":"empty",)"
                  R"("body_size":0,"content_type":null,"body_text":"","body_base64":null,"body":""})"),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            R"("redirect_context":{"source_url":"http://a.test/old","location":"/new","status_code":302,)"
            R"("hop_index":65535})"),
        std::string::npos);
    EXPECT_NE(
        text.find(
            R"("session_id":"SES1","rule_id":"r","rule_name":"Rule","action_id":"a","stage":"response")"),
        std::string::npos);
}

TEST(BreakpointEventJson, SkippedAndResolved) {
    EXPECT_EQ(
        to_json_text(BreakpointEvent{
            BreakpointSkippedEvent{std::nullopt, "r", "a", BreakpointStage::Request, "skipped_overflow", 7}}),
        R"({"type":"Skipped","data":{"session_id":null,"rule_id":"r","action_id":"a","stage":"request",)"
        R"("reason":"skipped_overflow","timestamp_ms":7}})");
    EXPECT_EQ(to_json_text(BreakpointEvent{BreakpointResolvedEvent{
                  "h", BreakpointStage::Response, BreakpointDecisionAction::ContinueWithPatch, false, 8}}),
              R"({"type":"Resolved","data":{"hit_id":"h","stage":"response","action":"continue_with_patch",)"
              R"("timeout":false,"timestamp_ms":8}})");
    const BreakpointEvent timeout{
        BreakpointResolvedEvent{"h", BreakpointStage::Request, BreakpointDecisionAction::Continue, true, 9}};
    EXPECT_EQ(utils::dump_compact(utils::to_json_value(timeout)), to_json_text(timeout));
    EXPECT_EQ(
        diagnostic_text(timeout),
        R"(Resolved({"hit_id":"h","stage":"request","action":"continue","timeout":true,"timestamp_ms":9}))");
}

TEST(BreakpointEventJson, TextsAreEscaped) {
    BreakpointSkippedEvent skipped{"a\"b\\c\n", "r\x01", std::nullopt, BreakpointStage::Request, "é", 0};
    EXPECT_EQ(to_json_text(BreakpointEvent{skipped}),
              "{\"type\":\"Skipped\",\"data\":{\"session_id\":\"a\\\"b\\\\c\\n\",\"rule_id\":\"r\\u0001\","
              "\"action_id\":null,\"stage\":\"request\",\"reason\":\"\xC3\xA9\",\"timestamp_ms\":0}}");
}

TEST(BreakpointEventJson, PendingListIsAnArray) {
    EXPECT_EQ(to_json_text(std::vector<BreakpointHitEvent>{}), "[]");
}

struct RecordDecisionRow {
    const char* name;
    const char* text;
    const char* error;  // empty: must succeed
};

class DecisionReading : public ::testing::TestWithParam<RecordDecisionRow> {};

TEST_P(DecisionReading, Row) {
    const auto read = utils::read_json_text<BreakpointDecisionRequest>(GetParam().text);
    if (std::string(GetParam().error).empty()) {
        EXPECT_TRUE(read) << read.error().message;
    } else {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DecisionReading,
    ::testing::Values(
        RecordDecisionRow{"continue", R"({"hit_id":"h","action":"continue"})", ""},
        RecordDecisionRow{"null_patch", R"({"hit_id":"h","action":"continue","patch":null})", ""},
        RecordDecisionRow{"empty_patch", R"({"hit_id":"h","action":"continue_with_patch","patch":{}})", ""},
        RecordDecisionRow{"patch_without_patch", R"({"hit_id":"h","action":"continue_with_patch"})", ""},
        RecordDecisionRow{"array_abort", R"(["h","abort",null])", ""},
        RecordDecisionRow{"array_short", R"(["h","abort"])",
                          "invalid length 2, expected struct BreakpointDecisionRequest with 3 elements"},
        RecordDecisionRow{"unit_object", R"({"hit_id":"h","action":{"continue":null}})", ""},
        RecordDecisionRow{
            "capitalised", R"({"hit_id":"h","action":"Continue"})",
            "unknown variant `Continue`, expected one of `continue`, `continue_with_patch`, `abort`"},
        RecordDecisionRow{"missing_action", R"({"hit_id":"h"})", "missing field `action`"},
        RecordDecisionRow{"status_too_big",
                          R"({"hit_id":"h","action":"abort","patch":{"status_code":70000}})",
                          "invalid value: integer `70000`, expected u16"},
        RecordDecisionRow{"status_negative", R"({"hit_id":"h","action":"abort","patch":{"status_code":-1}})",
                          "invalid value: integer `-1`, expected u16"},
        RecordDecisionRow{"status_fraction",
                          R"({"hit_id":"h","action":"abort","patch":{"status_code":200.5}})",
                          "invalid type: floating point `200.5`, expected u16"},
        RecordDecisionRow{"status_bounds", R"({"hit_id":"h","action":"abort","patch":{"status_code":65535}})",
                          ""},
        RecordDecisionRow{"header_pair", R"({"hit_id":"h","action":"abort","patch":{"headers":[["a","b"]]}})",
                          ""},
        RecordDecisionRow{
            "header_extra_keys",
            R"({"hit_id":"h","action":"abort","patch":{"headers":[{"name":"a","value":"b","x":1}]}})", ""},
        RecordDecisionRow{"header_without_value",
                          R"({"hit_id":"h","action":"abort","patch":{"headers":[{"name":"a"}]}})",
                          "missing field `value`"},
        RecordDecisionRow{"headers_object",
                          R"({"hit_id":"h","action":"abort","patch":{"headers":{"a":"b"}}})",
                          "invalid type: map, expected a sequence"},
        RecordDecisionRow{"patch_array_short", R"({"hit_id":"h","action":"abort","patch":[null]})",
                          "invalid length 1, expected struct BreakpointPatch with 6 elements"},
        RecordDecisionRow{"not_a_record", "5",
                          "invalid type: integer `5`, expected struct BreakpointDecisionRequest"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(BreakpointDecisionJson, ReadsPatchFields) {
    const auto read = utils::read_json_text<BreakpointDecisionRequest>(
        R"({"hit_id":"h","action":"continue_with_patch","patch":{"method":"POST","url":null,"status_code":0,)"
        R"("headers":[],"body":"x"},"extra":1})");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->action, BreakpointDecisionAction::ContinueWithPatch);
    ASSERT_TRUE(read->patch);
    EXPECT_EQ(read->patch->method, "POST");
    EXPECT_FALSE(read->patch->url);
    EXPECT_EQ(read->patch->status_code, 0);
    ASSERT_TRUE(read->patch->headers);
    EXPECT_TRUE(read->patch->headers->empty());
    EXPECT_EQ(
        display_text(read->patch),
        R"(Some(BreakpointPatch { method: Some("POST"), url: None, status_code: Some(0), status_message: None, )"
        R"(headers: Some([]), body: Some("x") }))");
}

TEST(BreakpointDecisionJson, PatchDisplayHidesCredentials) {
    BreakpointPatch patch;
    patch.url = "http://user:pw@a.test/x";
    patch.headers = std::vector<HeaderEntry>{{"Authorization", "Bearer tok-123"}, {"X-Plain", "kept"}};
    const std::string text = display_text(patch);
    EXPECT_EQ(text.find("tok-123"), std::string::npos) << text;
    EXPECT_EQ(text.find("user:pw"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(name: "X-Plain", value: "kept")"), std::string::npos) << text;
}

TEST(BreakpointEventJson, DiagnosticTextHidesCredentialsButTheWireKeepsThem) {
    BreakpointRequestSnapshot request;
    request.method = "GET";
    request.url = "http://user:pw@a.test/";
    request.headers = {{"cookie", "sid=secret-sid"}, {"Accept", "*/*"}};
    BreakpointHitEvent hit;
    hit.hit_id = "h";
    hit.rule_id = "r";
    hit.request = request;
    const BreakpointEvent event{hit};
    const std::string diagnostic = diagnostic_text(event);
    EXPECT_TRUE(diagnostic.starts_with(R"(Hit({"hit_id":"h",)")) << diagnostic;
    EXPECT_EQ(diagnostic.find("secret-sid"), std::string::npos) << diagnostic;
    EXPECT_EQ(diagnostic.find("user:pw"), std::string::npos) << diagnostic;
    EXPECT_NE(diagnostic.find(R"({"name":"Accept","value":"*/*"})"), std::string::npos) << diagnostic;
    const std::string wire = to_json_text(event);
    EXPECT_NE(wire.find("secret-sid"), std::string::npos);
    EXPECT_NE(wire.find("user:pw"), std::string::npos);
}

TEST(BreakpointRuntimeConfigJson, ReadAndWrite) {
    EXPECT_EQ(to_json_text(BreakpointRuntimeConfig{5}), R"({"max_pending":5})");
    EXPECT_EQ(utils::read_json_text<BreakpointRuntimeConfig>(R"({"max_pending":0})")->max_pending, 0u);
    EXPECT_EQ(utils::read_json_text<BreakpointRuntimeConfig>("[7]")->max_pending, 7u);
    const auto missing = utils::read_json_text<BreakpointRuntimeConfig>("{}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `max_pending`");
    const auto empty_array = utils::read_json_text<BreakpointRuntimeConfig>("[]");
    ASSERT_FALSE(empty_array);
    EXPECT_EQ(empty_array.error().message,
              "invalid length 0, expected struct BreakpointRuntimeConfig with 1 element");
}

TEST(BreakpointDecisionAction, DisplayNames) {
    EXPECT_EQ(display_name(BreakpointDecisionAction::Continue), "Continue");
    EXPECT_EQ(display_name(BreakpointDecisionAction::ContinueWithPatch), "ContinueWithPatch");
    EXPECT_EQ(display_name(BreakpointDecisionAction::Abort), "Abort");
}

}  // namespace
}  // namespace kestrow::core::breakpoint
