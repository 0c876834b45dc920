#include "pipeline_test_support.hpp"

#include "kestrow/protocols/engines/pipeline/request_breakpoints.hpp"
#include "kestrow/protocols/engines/pipeline/response_breakpoints.hpp"
#include "kestrow/protocols/engines/shared/road_policy.hpp"

#include <gtest/gtest.h>

namespace kestrow::protocols::pipeline {
namespace {

namespace asio = boost::asio;
namespace fe = rules::forward_engine;
namespace fc = rules::forward_config;
namespace bp = core::breakpoint;
using http1::testing::BreakpointUser;

fe::BreakpointPlan breakpoint_plan(fc::BreakpointMode mode, std::string rule = "r") {
    fe::BreakpointPlan p;
    p.rule_id = std::move(rule);
    p.mode = mode;
    p.timeout_sec = 30;
    return p;
}

ForwardRuleContext context_with(std::vector<fe::BreakpointPlan> plans,
                                std::shared_ptr<bp::BreakpointManager> manager = nullptr) {
    ForwardRuleContext context;
    context.session_id = "SES1";
    context.breakpoint_plans = std::move(plans);
    context.breakpoints = std::move(manager);
    return context;
}

http1::Http1Request sample_request() {
    http1::Http1Request request;
    request.method = "POST";
    request.uri = "/a";
    request.headers.insert("Content-Length", "2");
    request.body = http1::Bytes{'h', 'i'};
    return request;
}

utils::Result<void> run_request(asio::io_context& io, http1::Http1Request& request,
                                const ForwardRuleContext& context) {
    return http1::testing::run(io, apply_request_breakpoints(request, context));
}

TEST(RequestBreakpoints, NoManagerOrNoPlansLeavesRequestAlone) {
    asio::io_context io;
    auto request = sample_request();
    EXPECT_TRUE(run_request(io, request, context_with({breakpoint_plan(fc::BreakpointMode::Both)})));
    EXPECT_EQ(request, sample_request());
    BreakpointUser user(io);
    EXPECT_TRUE(run_request(io, request, context_with({}, user.manager())));
    EXPECT_TRUE(user.hits.empty());
}

// The pipeline serves every road: its lines name the one the exchange came by, as its policy says.
TEST(Breakpoints, LogLinesNameTheRoadOfTheExchange) {
    struct Row {
        const shared::RoadPolicy* policy;
        std::string_view tag;
    };
    const Row rows[] = {{&shared::plain_road_policy, "HTTP/1"},
                        {&shared::https11_road_policy, "HTTP/1"},
                        {&shared::http2_road_policy, "HTTP/2"}};
    for (const Row& row : rows) {
        asio::io_context io;
        http1::testing::LogCapture logs;
        auto context = context_with({breakpoint_plan(fc::BreakpointMode::Both)});
        context.road_tag = row.policy->log_tag;
        auto request = sample_request();
        EXPECT_TRUE(run_request(io, request, context));
        http1::Http1Response response;
        EXPECT_TRUE(http1::testing::run(io, apply_response_breakpoints(response, context)));
        for (const std::string_view stage : {"Request", "Response"}) {
            EXPECT_EQ(logs.count(
                          fmt::format("[Breakpoint][{}][{}] global manager not initialized", row.tag, stage)),
                      1u)
                << row.tag << " " << stage << "\n"
                << logs.text();
        }
    }
}

// A bypassed exchange comes without a manager and without plans: it has nothing to warn about.
TEST(Breakpoints, AnExchangeWithoutPlansLogsNoMissingManager) {
    asio::io_context io;
    http1::testing::LogCapture logs;
    const auto context = context_with({});
    auto request = sample_request();
    EXPECT_TRUE(run_request(io, request, context));
    http1::Http1Response response;
    EXPECT_TRUE(http1::testing::run(io, apply_response_breakpoints(response, context)));
    EXPECT_EQ(logs.count("global manager not initialized"), 0u) << logs.text();
}

TEST(RequestBreakpoints, ResponseModeNeverStopsARequest) {
    asio::io_context io;
    BreakpointUser user(io);
    auto request = sample_request();
    EXPECT_TRUE(run_request(io, request,
                            context_with({breakpoint_plan(fc::BreakpointMode::Response)}, user.manager())));
    EXPECT_TRUE(user.hits.empty());
}

TEST(RequestBreakpoints, ConditionGroupDecides) {
    asio::io_context io;
    BreakpointUser user(io);
    auto stopping = breakpoint_plan(fc::BreakpointMode::Both);
    stopping.condition =
        fc::BreakpointConditionGroup{std::nullopt, {{"method", fc::BreakpointOperator::Eq, "GET"}}};
    auto request = sample_request();
    EXPECT_TRUE(run_request(io, request, context_with({stopping}, user.manager())));
    EXPECT_TRUE(user.hits.empty());
    stopping.condition->conditions[0].value = "POST";
    EXPECT_TRUE(run_request(io, request, context_with({stopping}, user.manager())));
    EXPECT_EQ(user.hits.size(), 1u);
}

TEST(RequestBreakpoints, SecondHitSeesFirstEditsAndPatchRules) {
    asio::io_context io;
    BreakpointUser user(io);
    bp::BreakpointPatch first;
    first.method = "PUT";
    first.url = "/edited";
    first.headers =
        std::vector<bp::HeaderEntry>{{"X-Dup", "1"}, {"  ", "dropped"}, {"X-Dup", "2"}, {"x-dup", "3"}};
    first.body = "new body";
    user.then_patch(first);
    user.then_continue();
    auto request = sample_request();
    ASSERT_TRUE(run_request(io, request,
                            context_with({breakpoint_plan(fc::BreakpointMode::Request),
                                          breakpoint_plan(fc::BreakpointMode::Both)},
                                         user.manager())));
    ASSERT_EQ(user.hits.size(), 2u);
    ASSERT_TRUE(user.hits[1].request);
    EXPECT_EQ(user.hits[1].request->method, "PUT");
    EXPECT_EQ(user.hits[1].request->url, "/edited");
    EXPECT_EQ(user.hits[0].session_id, "SES1");
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.uri, "/edited");
    // Later entry of a byte-equal name wins; names differing in case stay apart; blank names drop.
    ASSERT_EQ(request.headers.size(), 2u);
    EXPECT_EQ(request.headers.find("X-Dup")->value, "2");
    EXPECT_EQ(request.headers.find("x-dup")->value, "3");
    EXPECT_EQ(request.body, http1::Bytes({'n', 'e', 'w', ' ', 'b', 'o', 'd', 'y'}));
}

TEST(RequestBreakpoints, BodyPatchKeepsOldLengthHeader) {
    asio::io_context io;
    BreakpointUser user(io);
    bp::BreakpointPatch patch;
    patch.body = "longer body";
    user.then_patch(patch);
    auto request = sample_request();
    ASSERT_TRUE(run_request(io, request,
                            context_with({breakpoint_plan(fc::BreakpointMode::Request)}, user.manager())));
    EXPECT_EQ(request.headers.find("Content-Length")->value, "2");
}

TEST(RequestBreakpoints, AbortStopsAtOnce) {
    asio::io_context io;
    BreakpointUser user(io);
    user.then_abort();
    auto request = sample_request();
    const auto result = run_request(io, request,
                                    context_with({breakpoint_plan(fc::BreakpointMode::Request, "a"),
                                                  breakpoint_plan(fc::BreakpointMode::Request, "b"),
                                                  breakpoint_plan(fc::BreakpointMode::Request, "c")},
                                                 user.manager()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Rule action failed: BP_ABORT_REQUEST|断点手动中止（request）");
    EXPECT_EQ(user.hits.size(), 1u);
}

TEST(RequestBreakpoints, SinglePlanUsesOnlyThatPlan) {
    asio::io_context io;
    BreakpointUser user(io);
    auto request = sample_request();
    const auto context = context_with({breakpoint_plan(fc::BreakpointMode::Request, "ctx")}, user.manager());
    ASSERT_TRUE(
        http1::testing::run(io, apply_single_request_breakpoint(
                                    breakpoint_plan(fc::BreakpointMode::Both, "step"), request, context)));
    ASSERT_EQ(user.hits.size(), 1u);
    EXPECT_EQ(user.hits[0].rule_id, "step");
}

http1::Http1Response sample_response() {
    http1::Http1Response response;
    response.status = 200;
    response.reason = "OK";
    response.headers.insert("Content-Type", "text/plain");
    response.set_cookies = {"s=1"};
    response.body = http1::Bytes{'o', 'k'};
    return response;
}

TEST(ResponseBreakpoints, AbortAnswerAndLaterPlansSeeIt) {
    asio::io_context io;
    BreakpointUser user(io);
    user.then_abort();
    user.then_continue();
    auto response = sample_response();
    auto context = context_with(
        {breakpoint_plan(fc::BreakpointMode::Response), breakpoint_plan(fc::BreakpointMode::Both)},
        user.manager());
    context.request_snapshot = bp::BreakpointRequestSnapshot{};
    context.request_snapshot->url = "http://h/a";
    ASSERT_TRUE(http1::testing::run(io, apply_response_breakpoints(response, context)));
    EXPECT_EQ(response.status, 499);
    EXPECT_EQ(response.reason, "Breakpoint Aborted");
    ASSERT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers.find("x-kestrow-breakpoint-abort")->value, "response");
    EXPECT_EQ(response.body, http1::Bytes(breakpoint_abort_body.begin(), breakpoint_abort_body.end()));
    EXPECT_EQ(response.set_cookies, std::vector<std::string>{"s=1"});
    ASSERT_EQ(user.hits.size(), 2u);
    ASSERT_TRUE(user.hits[1].response);
    EXPECT_EQ(user.hits[1].response->status_code, 499);
    ASSERT_TRUE(user.hits[0].request);
    EXPECT_EQ(user.hits[0].request->url, "http://h/a");
    // The snapshot lists cookies after the map entries.
    ASSERT_EQ(user.hits[0].response->headers.size(), 2u);
    EXPECT_EQ(user.hits[0].response->headers[1].name, "Set-Cookie");
}

TEST(ResponseBreakpoints, PatchSplitsSetCookies) {
    asio::io_context io;
    BreakpointUser user(io);
    bp::BreakpointPatch patch;
    patch.status_code = 201;
    patch.status_message = "Made";
    patch.headers = std::vector<bp::HeaderEntry>{{"Set-Cookie", "a=1"}, {"X", "y"}, {"set-cookie", "b=2"}};
    patch.method = "IGNORED";
    user.then_patch(patch);
    auto response = sample_response();
    ASSERT_TRUE(http1::testing::run(
        io, apply_response_breakpoints(
                response, context_with({breakpoint_plan(fc::BreakpointMode::Both)}, user.manager()))));
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.reason, "Made");
    EXPECT_EQ(response.set_cookies, (std::vector<std::string>{"a=1", "b=2"}));
    ASSERT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers.find("X")->value, "y");
}

TEST(ResponseBreakpoints, RequestModeNeverStopsAResponse) {
    asio::io_context io;
    BreakpointUser user(io);
    auto response = sample_response();
    ASSERT_TRUE(http1::testing::run(
        io, apply_response_breakpoints(
                response, context_with({breakpoint_plan(fc::BreakpointMode::Request)}, user.manager()))));
    EXPECT_TRUE(user.hits.empty());
    EXPECT_EQ(response, sample_response());
}

}  // namespace
}  // namespace kestrow::protocols::pipeline
