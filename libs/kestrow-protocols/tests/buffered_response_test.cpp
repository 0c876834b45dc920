#include "pipeline_test_support.hpp"

#include "kestrow/protocols/engines/pipeline/buffered_response_rules.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kestrow::protocols::pipeline {
namespace {

namespace asio = boost::asio;
namespace fe = rules::forward_engine;
namespace fc = rules::forward_config;
using http1::testing::BreakpointUser;
using http1::testing::ScriptedStream;

fe::BreakpointPlan buffered_plan(fc::BreakpointMode mode, std::string rule = "r") {
    fe::BreakpointPlan p;
    p.rule_id = std::move(rule);
    p.mode = mode;
    p.timeout_sec = 30;
    return p;
}

fe::ResponsePipelineStep modify(std::vector<fe::ModifyResponseOperation> operations) {
    return fe::ResponsePipelineStep{
        fe::ResponsePipelineStep::ModifyResponse{fe::ModifyResponseConfig{std::move(operations)}}};
}
fe::ResponsePipelineStep set_header(std::string name, std::string value) {
    return modify({fe::ModifyResponseOperation{fe::ModifyResponseOperation::SetResponseHeaders{
        {fe::ModifyHeaderEntry{std::move(name), std::move(value)}}}}});
}
fe::ResponsePipelineStep buffered_breakpoint_step(std::string rule) {
    return fe::ResponsePipelineStep{
        fe::ResponsePipelineStep::Breakpoint{buffered_plan(fc::BreakpointMode::Response, std::move(rule))}};
}
fe::ResponsePipelineStep map_local(std::string path, std::uint16_t status) {
    fe::ForwardActionResult::MapLocal payload;
    payload.file_path = std::move(path);
    payload.status_code = status;
    payload.content_type = "text/plain";
    return fe::ResponsePipelineStep{payload};
}

fc::ResponseFilterConfig status_filter(std::int32_t status) {
    fc::ResponseFilterConfig filter;
    filter.conditions.push_back(fc::ResponseConditionConfig{
        fc::ResponseConditionConfig::Status{fc::ResponseFilterComparisonConfig::Eq, status}});
    return filter;
}

http1::Http1Response server_response(std::string body = "{\"a\":1,\"b\":2}") {
    http1::Http1Response response;
    response.status = 200;
    response.reason = "OK";
    response.headers.insert("Content-Type", "application/json");
    response.headers.insert("Transfer-Encoding", "chunked");
    response.body = http1::Bytes(body.begin(), body.end());
    return response;
}

std::string body_text(const http1::Http1Response& response) {
    return response.body ? std::string(response.body->begin(), response.body->end()) : std::string();
}

TEST(BufferedResponseRules, GroupFilterGatesItsSteps) {
    asio::io_context io;
    BreakpointUser user(io);
    ForwardRuleContext context;
    context.breakpoints = user.manager();
    context.response_groups.push_back(
        fe::ResponsePipelineGroup{"miss",
                                  std::nullopt,
                                  {set_header("X-Miss", "1"), buffered_breakpoint_step("miss")},
                                  status_filter(404)});
    context.response_groups.push_back(
        fe::ResponsePipelineGroup{"hit", std::nullopt, {set_header("X-Hit", "1")}, status_filter(200)});
    context.response_groups.push_back(
        fe::ResponsePipelineGroup{"open", std::nullopt, {set_header("X-Open", "1")}, std::nullopt});
    auto response = server_response();
    ASSERT_TRUE(http1::testing::run(io, apply_buffered_response_rules(response, context)));
    EXPECT_FALSE(response.headers.find("X-Miss"));
    EXPECT_TRUE(response.headers.find("X-Hit"));
    EXPECT_TRUE(response.headers.find("X-Open"));
    EXPECT_TRUE(user.hits.empty());
    // Framing follows the body in memory.
    EXPECT_FALSE(response.headers.contains_ignoring_case("transfer-encoding"));
    EXPECT_EQ(response.headers.find("Content-Length")->value, std::to_string(response.body->size()));
}

TEST(BufferedResponseRules, MapLocalStepRunsFirstAndGroupMapLocalIsSkipped) {
    asio::io_context io;
    http1::testing::TempDir dir;
    const auto file = dir.path() / "answer.txt";
    std::ofstream(file) << "local";
    ForwardRuleContext context;
    context.map_local_step = map_local(file.string(), 418);
    context.response_groups.push_back(fe::ResponsePipelineGroup{
        "g",
        std::nullopt,
        {map_local((dir.path() / "missing").string(), 200), set_header("X-After", "1")},
        std::nullopt});
    auto response = server_response();
    response.set_cookies = {"old=1"};
    ASSERT_TRUE(http1::testing::run(io, apply_buffered_response_rules(response, context)));
    EXPECT_EQ(response.status, 418);
    EXPECT_EQ(response.reason, "Unknown");
    EXPECT_EQ(body_text(response), "local");
    EXPECT_TRUE(response.set_cookies.empty());
    EXPECT_TRUE(response.headers.find("X-After"));
    EXPECT_EQ(response.headers.find("Content-Length")->value, "5");
}

TEST(BufferedResponseRules, MissingMapLocalFileAnswersNotFound) {
    asio::io_context io;
    http1::testing::TempDir dir;
    ForwardRuleContext context;
    context.response_steps.push_back(map_local((dir.path() / "none.txt").string(), 200));
    auto response = server_response();
    ASSERT_TRUE(http1::testing::run(io, apply_buffered_response_rules(response, context)));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.reason, "Not Found");
}

TEST(BufferedResponseRules, StepsStopOnlyAtBreakpointSteps) {
    asio::io_context io;
    BreakpointUser user(io);
    ForwardRuleContext context;
    context.breakpoints = user.manager();
    context.breakpoint_plans = {buffered_plan(fc::BreakpointMode::Both, "ctx")};
    context.response_steps = {buffered_breakpoint_step("step")};
    auto response = server_response();
    ASSERT_TRUE(http1::testing::run(io, apply_buffered_response_rules(response, context)));
    ASSERT_EQ(user.hits.size(), 1u);
    EXPECT_EQ(user.hits[0].rule_id, "step");
}

TEST(BufferedResponseRules, ContextPlansRunWithoutStepsAndAbortBecomes499) {
    asio::io_context io;
    BreakpointUser user(io);
    user.then_abort();
    ForwardRuleContext context;
    context.breakpoints = user.manager();
    context.breakpoint_plans = {buffered_plan(fc::BreakpointMode::Response)};
    auto response = server_response();
    response.set_cookies = {"id=7"};
    ScriptedStream client(io.get_executor(), {});
    ASSERT_TRUE(http1::testing::run(io, forward_response_with_context(client, response, context)));
    EXPECT_EQ(
        client.written(),
        "HTTP/1.1 499 Breakpoint Aborted\r\nx-kestrow-breakpoint-abort: response\r\nContent-Length: 21\r\n"
        "Set-Cookie: id=7\r\n\r\naborted by breakpoint");
}

TEST(BufferedResponseRules, JsonPatchAndTextReplacementExamples) {
    asio::io_context io;
    using Op = fe::ModifyResponseOperation;
    ForwardRuleContext context;
    context.response_steps.push_back(modify({
        Op{Op::PatchJsonResponseBody{
            {fe::JsonPatchOperation{fe::JsonPatchOperation::Set{"$.a", utils::Json(5)}},
             fe::JsonPatchOperation{fe::JsonPatchOperation::Remove{"$.b"}}}}},
        Op{Op::TextReplaceResponseBody{"\"(?P<k>a)\":(\\d)", "\"${k}\":$2$$", true, true}},
    }));
    auto response = server_response();
    ASSERT_TRUE(http1::testing::run(io, apply_buffered_response_rules(response, context)));
    EXPECT_EQ(body_text(response), "{\"a\":5$}");
    EXPECT_EQ(response.headers.find("Content-Length")->value, "8");
}

TEST(BufferedResponseRules, FailingModificationEndsTheCallBeforeWriting) {
    asio::io_context io;
    using Op = fe::ModifyResponseOperation;
    ForwardRuleContext context;
    context.response_steps.push_back(modify({Op{Op::PatchJsonResponseBody{
        {fe::JsonPatchOperation{fe::JsonPatchOperation::Set{"$[", utils::Json(1)}}}}}}));
    auto response = server_response();
    ScriptedStream client(io.get_executor(), {});
    const auto result = http1::testing::run(io, forward_response_with_context(client, response, context));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().to_string().find("JSONPath error"), std::string::npos)
        << result.error().to_string();
    EXPECT_TRUE(client.writes.empty());
}

TEST(ForwardResponseWithContext, HeadOnlyWithoutBodyAndExtraHeaders) {
    asio::io_context io;
    ForwardRuleContext context;
    context.extra_response_headers = http1::HeaderMap{{"X-Extra", "1"}};
    http1::Http1Response response;
    response.reason = "OK";
    response.headers.insert("Content-Length", "10");
    ScriptedStream client(io.get_executor(), {});
    ASSERT_TRUE(http1::testing::run(io, forward_response_with_context(client, response, context)));
    EXPECT_EQ(client.written(), "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-Extra: 1\r\n\r\n");
}

TEST(ForwardResponseWithContext, WriteFailureIsReported) {
    asio::io_context io;
    ForwardRuleContext context;
    auto response = server_response(std::string(20000, 'x'));
    ScriptedStream client(io.get_executor(), {});
    // The head and the first body piece go out; the second piece fails.
    client.fail_writes_after = 2;
    const auto result = http1::testing::run(io, forward_response_with_context(client, response, context));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string().rfind("Connection failed: Failed to write", 0), 0u)
        << result.error().to_string();
}

TEST(ForwardResponseWithContext, BodyIsPacedThroughTheResponseLimiter) {
    asio::io_context io;
    http1::testing::ManualThrottleClock clock;
    ForwardRuleContext context;
    context.global_rate_limits = fc::RateLimitStoreConfig{};
    // 8 kbit/s = 1000 bytes per second; the bucket starts with 8192 bytes.
    context.rule_throttle = rules::ThrottleConfig::with_burst(std::nullopt, std::nullopt, 8, std::nullopt);
    auto response = server_response(std::string(20000, 'x'));
    ScriptedStream client(io.get_executor(), {});
    ASSERT_TRUE(http1::testing::run(io, forward_response_with_context(client, response, context, clock)));
    EXPECT_GE(clock.total_sleep(), std::chrono::seconds(11));
    EXPECT_LE(clock.total_sleep(), std::chrono::seconds(13));
    EXPECT_EQ(client.written().size() - client.written().find("\r\n\r\n") - 4, 20000u);
}

}  // namespace
}  // namespace kestrow::protocols::pipeline
