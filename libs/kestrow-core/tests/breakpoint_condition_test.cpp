#include <gtest/gtest.h>

#include <string>

#include "kestrow/core/breakpoint/body_preview.hpp"
#include "kestrow/core/breakpoint/breakpoint_condition.hpp"

namespace kestrow::core::breakpoint {
namespace {

using rules::forward_config::BreakpointCondition;
using rules::forward_config::BreakpointConditionGroup;
using Op = rules::forward_config::BreakpointOperator;

BreakpointRequestSnapshot request() {
    BreakpointRequestSnapshot r;
    r.method = "GET";
    r.url = "http://api.test/items?id=1";
    r.headers = {
        {"Content-Type", "application/json"}, {"X-Dup", "first"}, {"x-dup", "second"}, {"x-y", "xy"}};
    r.body_text = "hello body";
    r.body = "hello body";
    return r;
}

BreakpointResponseSnapshot response(std::uint16_t status) {
    BreakpointResponseSnapshot r;
    r.status_code = status;
    r.headers = {{"Server", "test"}};
    return r;
}

struct ConditionRow {
    const char* name;
    const char* field;
    Op op;
    const char* value;
    BreakpointStage stage;
    std::optional<bool> want;
};

class Conditions : public ::testing::TestWithParam<ConditionRow> {};

TEST_P(Conditions, Row) {
    const ConditionRow& row = GetParam();
    const BreakpointCondition condition{row.field, row.op, row.value};
    const std::optional<BreakpointResponseSnapshot> resp =
        row.stage == BreakpointStage::Response ? std::optional(response(404)) : std::nullopt;
    EXPECT_EQ(evaluate_condition(condition, row.stage, request(), resp), row.want);
}

constexpr auto Req = BreakpointStage::Request;
constexpr auto Resp = BreakpointStage::Response;

INSTANTIATE_TEST_SUITE_P(
    Rows, Conditions,
    ::testing::Values(
        ConditionRow{"url_at_response_stage", "url", Op::Contains, "api", Resp, std::nullopt},
        ConditionRow{"status_at_request_stage", "status", Op::Eq, "404", Req, std::nullopt},
        ConditionRow{"url_contains", "url", Op::Contains, "items", Req, true},
        ConditionRow{"method_with_spaces", "  Method ", Op::Eq, "GET", Req, true},
        ConditionRow{"eq_is_case_sensitive", "method", Op::Eq, "get", Req, false},
        ConditionRow{"not_eq", "method", Op::NotEq, "POST", Req, true},
        ConditionRow{"header_any_case", "HEADER:Content-Type", Op::Eq, "application/json", Req, true},
        ConditionRow{"header_first_of_two", "header:x-dup", Op::Eq, "first", Req, true},
        ConditionRow{"header_leading_space", "header: content-type", Op::Exists, "", Req, false},
        ConditionRow{"header_removes_every_tag", "header:x-header:y", Op::Eq, "xy", Req, true},
        ConditionRow{"absent_header_exists", "header:missing", Op::Exists, "", Req, false},
        ConditionRow{"absent_header_not_eq", "header:missing", Op::NotEq, "x", Req, false},
        ConditionRow{"absent_header_not_contains", "header:missing", Op::NotContains, "x", Req, false},
        ConditionRow{"contains_empty", "method", Op::Contains, "", Req, true},
        ConditionRow{"unknown_field", "host", Op::Exists, "", Req, false},
        ConditionRow{"status_gte_404", "status", Op::Gte, "400", Resp, true},
        ConditionRow{"status_gt_not_a_number", "status", Op::Gt, "abc", Resp, false},
        ConditionRow{"status_lt_exponent", "status", Op::Lt, "1e3", Resp, true},
        ConditionRow{"status_lte_spaces", "status", Op::Lte, " 500", Resp, false},
        ConditionRow{"status_gt_nan", "status", Op::Gt, "NaN", Resp, false},
        ConditionRow{"status_lt_infinity", "status", Op::Lt, "Infinity", Resp, true},
        ConditionRow{"status_gt_negative", "status", Op::Gt, "-1.5", Resp, true},
        ConditionRow{"body_contains", "body", Op::Contains, "hello", Req, true},
        ConditionRow{"body_at_response_without_text", "body", Op::Exists, "", Resp, false}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(ConditionNumbers, OutOfRangeTextsReadAsInfinityOrZero) {
    const std::string tiny = "0." + std::string(400, '0') + "1";
    const std::string huge = "1" + std::string(400, '0');
    const struct {
        std::string actual;
        Op op;
        const char* expected;
        bool want;
    } rows[] = {
        {tiny, Op::Lt, "1", true},          {tiny, Op::Gte, "0", true},
        {tiny, Op::Gt, "0", false},         {"1e-400", Op::Lt, "1", true},
        {huge, Op::Gt, "1e300", true},      {"1e400", Op::Gt, "1e300", true},
        {"-1e400", Op::Lt, "-1e300", true}, {"12e-2", Op::Eq, "12e-2", true},
    };
    for (const auto& row : rows) {
        BreakpointRequestSnapshot snapshot = request();
        snapshot.headers = {{"x-n", row.actual}};
        const BreakpointCondition condition{"header:x-n", row.op, row.expected};
        EXPECT_EQ(evaluate_condition(condition, Req, snapshot, std::nullopt), row.want)
            << row.actual.substr(0, 12) << " " << row.expected;
    }
}

TEST(ConditionGroup, EmptyOrBlankGroupsHold) {
    EXPECT_TRUE(evaluate_condition_group({}, Req, request(), std::nullopt));
    const BreakpointConditionGroup blank{std::nullopt, {{"  ", Op::Eq, "x"}, {"", Op::Exists, ""}}};
    EXPECT_TRUE(evaluate_condition_group(blank, Req, request(), std::nullopt));
}

TEST(ConditionGroup, OtherStageConditionsDoNotTakePart) {
    const BreakpointConditionGroup on_url{std::nullopt, {{"url", Op::Contains, "nothing-like-this"}}};
    EXPECT_TRUE(evaluate_condition_group(on_url, Resp, request(), response(200)));
    EXPECT_FALSE(evaluate_condition_group(on_url, Req, request(), std::nullopt));
    const BreakpointConditionGroup on_status{std::nullopt, {{"status", Op::Eq, "500"}}};
    EXPECT_TRUE(evaluate_condition_group(on_status, Req, request(), std::nullopt));
}

TEST(ConditionGroup, LogicOrInAnyCaseMeansAny) {
    const std::vector<BreakpointCondition> conditions = {{"host", Op::Exists, ""}, {"method", Op::Eq, "GET"}};
    const struct {
        std::optional<std::string> logic;
        bool want;
    } rows[] = {{"or", true},   {"OR", true},   {"Or", true},         {" or", false},
                {"and", false}, {"any", false}, {std::nullopt, false}};
    for (const auto& row : rows) {
        EXPECT_EQ(evaluate_condition_group({row.logic, conditions}, Req, request(), std::nullopt), row.want)
            << row.logic.value_or("<none>");
    }
}

TEST(ConditionGroup, StatusDecidesAtResponseStage) {
    const BreakpointConditionGroup group{std::nullopt, {{"status", Op::Gte, "400"}}};
    EXPECT_TRUE(evaluate_condition_group(group, Resp, request(), response(404)));
    EXPECT_FALSE(evaluate_condition_group(group, Resp, request(), response(200)));
}

std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(BodyPreview, TextWithoutContentType) {
    const std::string body = "hello";
    const BodyPreview preview = build_breakpoint_body_preview({}, bytes(body));
    EXPECT_EQ(preview, (BodyPreview{BodyPreviewKind::Text, 5, std::nullopt, "hello", std::nullopt}));
}

TEST(BodyPreview, ImageTypeIsBinaryEvenForPlainBytes) {
    const std::string body = "plain";
    const BodyPreview preview =
        build_breakpoint_body_preview({{"Content-Type", "Image/PNG; charset=utf-8"}}, bytes(body));
    EXPECT_EQ(preview, (BodyPreview{BodyPreviewKind::Binary, 5, "image/png", std::nullopt, "cGxhaW4="}));
}

TEST(BodyPreview, MediaTypeRows) {
    const std::string json = R"({"a":1})";
    const struct {
        const char* content_type;
        BodyPreviewKind want;
        std::optional<std::string> parsed;
    } rows[] = {
        {"application/vnd.api+json", BodyPreviewKind::Text, "application/vnd.api+json"},
        {"application/x-protobuf+json", BodyPreviewKind::Text, "application/x-protobuf+json"},
        {"application/octet-stream", BodyPreviewKind::Binary, "application/octet-stream"},
        {"font/woff2", BodyPreviewKind::Binary, "font/woff2"},
        {"   ", BodyPreviewKind::Text, "   "},
        {";charset=x", BodyPreviewKind::Text, ""},
        {" TEXT/Plain ; q=1", BodyPreviewKind::Text, "text/plain"},
    };
    for (const auto& row : rows) {
        const BodyPreview preview =
            build_breakpoint_body_preview({{"content-type", row.content_type}}, bytes(json));
        EXPECT_EQ(preview.body_kind, row.want) << row.content_type;
        EXPECT_EQ(preview.content_type, row.parsed) << row.content_type;
    }
}

TEST(BodyPreview, EmptyAndMissingBodies) {
    EXPECT_EQ(build_breakpoint_body_preview({}, std::span<const std::uint8_t>{}),
              (BodyPreview{BodyPreviewKind::Empty, 0, std::nullopt, "", std::nullopt}));
    EXPECT_EQ(build_breakpoint_body_preview({{"Content-Type", "text/html"}}, std::nullopt),
              (BodyPreview{BodyPreviewKind::Unknown, std::nullopt, "text/html", std::nullopt, std::nullopt}));
}

TEST(BodyPreview, ZeroByteMakesTextBinary) {
    const std::string body("ab\0cd", 5);
    const BodyPreview preview = build_breakpoint_body_preview({{"Content-Type", "text/plain"}}, bytes(body));
    EXPECT_EQ(preview.body_kind, BodyPreviewKind::Binary);
    EXPECT_EQ(preview.body_base64, "YWIAY2Q=");
}

TEST(LooksLikeBinary, ControlCharacterShare) {
    const std::string twenty = std::string(19, 'a') + "\x01";
    const std::string nineteen = std::string(18, 'a') + "\x01";
    const std::string whitespace = "a\tb\nc\r\nd";
    EXPECT_FALSE(looks_like_binary_bytes(bytes(twenty)));  // exactly 5 %
    EXPECT_TRUE(looks_like_binary_bytes(bytes(nineteen)));
    EXPECT_FALSE(looks_like_binary_bytes(bytes(whitespace)));
    EXPECT_FALSE(looks_like_binary_bytes({}));
    EXPECT_TRUE(looks_like_binary_bytes(bytes("\xff\xfe")));
    EXPECT_TRUE(looks_like_binary_bytes(bytes("\xC2\x85")));  // U+0085 is a control character
}

TEST(LooksLikeBinary, InvalidUtf8AfterTheSampleIsBinary) {
    const std::string body = std::string(5000, 'a') + "\xff";
    EXPECT_FALSE(looks_like_binary_bytes(bytes(body)));
    EXPECT_EQ(build_breakpoint_body_preview({}, bytes(body)).body_kind, BodyPreviewKind::Binary);
}

TEST(LooksLikeBinary, CharacterCutByTheSampleBoundaryIsStillText) {
    // 4095 ASCII bytes, then a two-byte character straddling byte 4096.
    const std::string body = std::string(4095, 'a') + "\xC3\xA9" + "tail";
    EXPECT_FALSE(looks_like_binary_bytes(bytes(body)));
    const BodyPreview preview = build_breakpoint_body_preview({}, bytes(body));
    EXPECT_EQ(preview.body_kind, BodyPreviewKind::Text);
    EXPECT_EQ(preview.body_text, body);
    // A short body ending inside a character is not cut by the sample: still binary.
    EXPECT_TRUE(looks_like_binary_bytes(bytes("abc\xC3")));
}

}  // namespace
}  // namespace kestrow::core::breakpoint
