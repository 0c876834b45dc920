#include <gtest/gtest.h>

#include "kestrow/rules/forward_engine/response_filter.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::forward_engine {
namespace {

using forward_config::ResponseFilterConfig;
using Op = forward_config::ResponseFilterComparisonConfig;

ResponseFilterConfig filter(const char* json) {
    auto parsed = utils::read_json_text<ResponseFilterConfig>(json);
    EXPECT_TRUE(parsed.has_value()) << json;
    return parsed.value_or(ResponseFilterConfig{});
}

ResponseFilterInput response() {
    ResponseFilterInput input;
    input.status = 404;
    input.headers = {
        {"Content-Type", "application/json; charset=utf-8"}, {"X-Empty", ""}, {"x-empty", "second"}};
    input.body = std::string("{\"ok\":false}");
    input.source = RuleResponseSource::Remote;
    return input;
}

TEST(ResponseFilterEval, ConditionTable) {
    struct Row {
        const char* condition;
        bool expected;
        const char* reason;
    };
    const Row rows[] = {
        {R"({"field":"status","op":"gte","value":400})", true, "status Gte 400 (actual=404)"},
        {R"({"field":"status","op":"lt","value":404})", false, "status Lt 404 (actual=404)"},
        {R"({"field":"status","op":"equals","value":404})", true, "status Equals 404 (actual=404)"},
        {R"({"field":"status","op":"contains","value":4})", false, "status Contains 4 (actual=404)"},
        {R"({"field":"header","key":"content-type","op":"contains","value":"json"})", true,
         R"(header content-type Contains Some("json"))"},
        {R"({"field":"header","key":"x-empty","op":"exists"})", true, "header x-empty Exists None"},
        {R"({"field":"header","key":"x-empty","op":"eq","value":""})", true, R"(header x-empty Eq Some(""))"},
        {R"({"field":"header","key":"x-missing","op":"eq"})", true, "header x-missing Eq None"},
        {R"({"field":"header","key":"x-empty","op":"eq"})", false, "header x-empty Eq None"},
        {R"({"field":"header","key":"x-missing","op":"neq"})", false, "header x-missing Neq None"},
        {R"({"field":"header","key":"x-empty","op":"neq"})", true, "header x-empty Neq None"},
        {R"({"field":"header","key":"x-empty","op":"gt","value":"a"})", false,
         R"(header x-empty Gt Some("a"))"},
        {R"({"field":"header","key":"authorization","op":"eq","value":"Bearer s3cret"})", false,
         R"(header authorization Eq Some("[REDACTED]"))"},
        {R"({"field":"content_type","op":"contains","value":"json"})", true, "content_type Contains json"},
        {R"({"field":"content_type","op":"contains","value":"JSON"})", false, "content_type Contains JSON"},
        {R"({"field":"body","op":"regex","value":"ok.:false"})", true, "body Regex ok.:false"},
        {R"({"field":"body","op":"regex","value":"^ok"})", false, "body Regex ^ok"},
        {R"({"field":"body","op":"regex","value":"("})", false, "body Regex ("},
        {R"({"field":"body","op":"exists","value":""})", true, "body Exists "},
        {R"({"field":"body","op":"contains","value":""})", true, "body Contains "},
        {R"({"field":"response_source","op":"eq","value":"remote"})", true, "response_source Eq Remote"},
        {R"({"field":"response_source","op":"neq","value":"local"})", true, "response_source Neq Local"},
        {R"({"field":"response_source","op":"contains","value":"remote"})", false,
         "response_source Contains Remote"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.condition);
        const auto result = evaluate_response_filter(
            filter((std::string(R"({"logic":"and","conditions":[)") + row.condition + "]}").c_str()),
            response());
        EXPECT_EQ(result.matched, row.expected);
        EXPECT_EQ(result.reasons, std::vector<std::string>{row.reason});
    }
}

TEST(ResponseFilterEval, LogicAndEmptyFilters) {
    for (const char* logic : {"and", "or"}) {
        const auto empty = evaluate_response_filter(
            filter((std::string(R"({"logic":")") + logic + "\"}").c_str()), response());
        EXPECT_TRUE(empty.matched);
        EXPECT_EQ(empty.reasons, std::vector<std::string>{"empty_conditions"});
    }
    const char* conditions =
        R"([{"field":"status","op":"eq","value":200},{"field":"status","op":"eq","value":404}])";
    const auto with_or = evaluate_response_filter(
        filter((std::string(R"({"logic":"or","conditions":)") + conditions + "}").c_str()), response());
    EXPECT_TRUE(with_or.matched);
    EXPECT_EQ(with_or.reasons.size(), 2u);
    const auto with_and = evaluate_response_filter(
        filter((std::string(R"({"logic":"and","conditions":)") + conditions + "}").c_str()), response());
    EXPECT_FALSE(with_and.matched);
    EXPECT_EQ(with_and.reasons.size(), 2u);
}

TEST(ResponseFilterEval, BodyWithoutOrWithInvalidUtf8) {
    auto input = response();
    input.body.reset();
    const auto exists = filter(R"({"conditions":[{"field":"body","op":"exists","value":""}]})");
    EXPECT_FALSE(evaluate_response_filter(exists, input).matched);
    input.body = std::string(
        "a\xff"
        "b");
    EXPECT_TRUE(evaluate_response_filter(
                    filter(R"({"conditions":[{"field":"body","op":"eq","value":"a\ufffdb"}]})"), input)
                    .matched);
    input.body = std::string();
    EXPECT_TRUE(evaluate_response_filter(exists, input).matched);
}

TEST(ResponseFilterEval, CompareStringAbsentValues) {
    EXPECT_TRUE(compare_string(std::nullopt, Op::Eq, std::nullopt));
    EXPECT_FALSE(compare_string(std::nullopt, Op::Eq, "x"));
    EXPECT_TRUE(compare_string(std::nullopt, Op::Neq, "x"));
    EXPECT_FALSE(compare_string(std::nullopt, Op::Neq, std::nullopt));
    EXPECT_FALSE(compare_string("a", Op::Contains, std::nullopt));
    EXPECT_FALSE(compare_string("a", Op::Regex, std::nullopt));
    EXPECT_TRUE(compare_string("a", Op::Exists, std::nullopt));
    EXPECT_FALSE(compare_string("b", Op::Lte, "a"));
    EXPECT_TRUE(compare_string("a", Op::Equals, "a"));
}

}  // namespace
}  // namespace kestrow::rules::forward_engine
