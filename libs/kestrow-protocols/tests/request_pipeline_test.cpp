#include "pipeline_test_support.hpp"

#include "kestrow/core/breakpoint_abort.hpp"
#include "kestrow/protocols/engines/http1/parser.hpp"
#include "kestrow/protocols/engines/pipeline/request_pipeline.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kestrow::protocols::pipeline {
namespace {

namespace asio = boost::asio;
namespace fe = rules::forward_engine;
namespace fc = rules::forward_config;
using http1::testing::BreakpointUser;

// A client connection and an upstream connection over loopback; the test plays the browser on one
// and the origin server on the other.
struct RequestExchange {
    asio::io_context io;
    http1::testing::SocketPair client = http1::testing::make_socket_pair(io);
    http1::testing::SocketPair upstream = http1::testing::make_socket_pair(io);
    http1::ReadBuffer buffer;
    http1::testing::TempDir dir;

    http1::Http1Request send_request(const std::string& bytes) {
        asio::write(client.client, asio::buffer(bytes));
        auto request = http1::testing::run(
            io, http1::Http1Parser::parse_request_headers_only_with_buffer(client.server, buffer));
        EXPECT_TRUE(request) << request.error().to_string();
        return request.value_or(http1::Http1Request{});
    }

    utils::Result<ForwardRequestResult> forward(
        const http1::Http1Request& request, const ForwardRuleContext& context,
        const net::ThrottleClock& clock = net::steady_throttle_clock()) {
        return http1::testing::run(
            io, forward_request_streaming_inner(client.server, upstream.client, request, buffer, context,
                                                dir.path(), clock));
    }

    // Everything the origin received, once the proxy side has closed its sending half.
    std::string origin_received() {
        boost::system::error_code ignored;
        upstream.client.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        std::string out;
        boost::system::error_code error;
        asio::read(upstream.server, asio::dynamic_buffer(out), error);
        return out;
    }

    std::string file_text(const std::string& name) const {
        std::ifstream in(dir.path() / name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::size_t file_count() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path()), {}));
    }
};

ForwardRuleContext request_policy(std::uint64_t request_threshold, bool full = false) {
    auto context = ForwardRuleContext::with_rate_limits_and_body_policy(
        fc::RateLimitStoreConfig{}, BodyPolicy{request_threshold, 0, full});
    context.session_id = "SES1";
    return context;
}

fe::BreakpointPlan request_plan() {
    fe::BreakpointPlan p;
    p.rule_id = "r";
    p.mode = fc::BreakpointMode::Request;
    p.timeout_sec = 30;
    return p;
}

TEST(RequestPipeline, GetWithoutBodyReadsNothingAndKeepsPipelinedBytes) {
    RequestExchange ex;
    const auto request = ex.send_request(
        "GET http://h.test/a?b=1 HTTP/1.1\r\nHost: h.test\r\nProxy-Connection: keep-alive\r\n\r\nGET /next");
    const auto result = ex.forward(request, request_policy(100));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(ex.origin_received(), "GET /a?b=1 HTTP/1.1\r\nHost: h.test\r\n\r\n");
    EXPECT_FALSE(result->body_storage);
    EXPECT_EQ(result->body_size, 0u);
    EXPECT_EQ(http1::testing::text_of(http1::Bytes(ex.buffer.data().begin(), ex.buffer.data().end())),
              "GET /next");
}

TEST(RequestPipeline, ContentLengthBodyIsRelayedAndCaptured) {
    RequestExchange ex;
    const auto request = ex.send_request("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhel");
    asio::write(ex.client.client, asio::buffer(std::string("loGET /x HTTP/1.1\r\n\r\n")));
    const auto result = ex.forward(request, request_policy(100));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(ex.origin_received(), "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello");
    ASSERT_TRUE(result->body_storage);
    EXPECT_EQ(ex.file_text(*result->body_storage), "hello");
    EXPECT_EQ(std::filesystem::status(ex.dir.path() / *result->body_storage).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(result->body_size, 5u);
    EXPECT_FALSE(result->body_truncated);
}

// The origin gets the chunked framing as sent; the capture and the size hold the body's data only.
TEST(RequestPipeline, ChunkedBodyGoesOutByteForByte) {
    RequestExchange ex;
    const std::string body = "5;ext=1\r\nhello\r\n3\r\nabc\r\n0\r\nX-Trailer: t\r\n\r\n";
    const auto request =
        ex.send_request("POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + body);
    const auto result = ex.forward(request, request_policy(1000));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(ex.origin_received(),
              "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + body);
    EXPECT_EQ(result->body_size, 8u);
    EXPECT_FALSE(result->body_truncated);
    ASSERT_TRUE(result->body_storage);
    EXPECT_EQ(ex.file_text(*result->body_storage), "helloabc");
}

TEST(RequestPipeline, CaptureThresholdTable) {
    struct Row {
        const char* name;
        std::uint64_t threshold;
        bool full;
        bool want_file;
        bool want_truncated;
    };
    const Row rows[] = {
        {"at the threshold", 5, false, true, false},
        {"over the threshold", 4, false, false, true},
        {"over the threshold with full capture", 4, true, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RequestExchange ex;
        const auto request = ex.send_request("PUT /u HTTP/1.1\r\nContent-Length: 5\r\n\r\nworld");
        const auto result = ex.forward(request, request_policy(row.threshold, row.full));
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(ex.origin_received(), "PUT /u HTTP/1.1\r\nContent-Length: 5\r\n\r\nworld");
        EXPECT_EQ(result->body_storage.has_value(), row.want_file);
        EXPECT_EQ(ex.file_count(), row.want_file ? 1u : 0u);
        if (result->body_storage) {
            EXPECT_EQ(ex.file_text(*result->body_storage), "world");
        }
        EXPECT_EQ(result->body_truncated, row.want_truncated);
    }
}

TEST(RequestPipeline, MissingCaptureDirectoryStillRelays) {
    RequestExchange ex;
    const auto request = ex.send_request("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nok");
    const auto result = http1::testing::run(
        ex.io, forward_request_streaming_inner(ex.client.server, ex.upstream.client, request, ex.buffer,
                                               request_policy(100), ex.dir.path() / "gone"));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(ex.origin_received(), "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_FALSE(result->body_storage);
}

TEST(RequestPipeline, BreakpointOnChunkedRequestSendsEditedBodyFromMemory) {
    RequestExchange ex;
    BreakpointUser user(ex.io);
    core::breakpoint::BreakpointPatch patch;
    patch.body = "EDITED";
    user.then_patch(patch);
    auto context = request_policy(100);
    context.breakpoints = user.manager();
    context.breakpoint_plans = {request_plan()};
    const auto request =
        ex.send_request("POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\nNEXT");
    const auto result = ex.forward(request, context);
    ASSERT_TRUE(result) << result.error().to_string();
    ASSERT_EQ(user.hits.size(), 1u);
    EXPECT_EQ(user.hits[0].request->body, "abc");
    EXPECT_EQ(ex.origin_received(), "POST /c HTTP/1.1\r\nContent-Length: 6\r\n\r\nEDITED");
    EXPECT_EQ(result->body_storage, "memory");
    EXPECT_EQ(result->body_size, 6u);
    EXPECT_EQ(http1::testing::text_of(http1::Bytes(ex.buffer.data().begin(), ex.buffer.data().end())),
              "NEXT");
}

TEST(RequestPipeline, BodyInMemoryCarriesExactlyOneLength) {
    RequestExchange ex;
    BreakpointUser user(ex.io);
    auto context = request_policy(100);
    context.breakpoints = user.manager();
    // Copied from a named step: g++ 12 takes a moved temporary one for a read before it was written.
    const fe::RequestPipelineStep pause{fe::RequestPipelineStep::Breakpoint{request_plan()}};
    context.request_steps.push_back(pause);
    const auto request = ex.send_request("POST /l HTTP/1.1\r\ncontent-length: 5\r\n\r\nabcde");
    const auto result = ex.forward(request, context);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(ex.origin_received(), "POST /l HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde");
}

TEST(RequestPipeline, AbortAtBreakpointSendsNothing) {
    RequestExchange ex;
    BreakpointUser user(ex.io);
    user.then_abort();
    auto context = request_policy(100);
    context.breakpoints = user.manager();
    context.breakpoint_plans = {request_plan()};
    const auto request = ex.send_request("GET / HTTP/1.1\r\n\r\n");
    const auto result = ex.forward(request, context);
    ASSERT_FALSE(result);
    EXPECT_TRUE(core::is_breakpoint_abort_error(result.error().to_string()));
    EXPECT_EQ(ex.origin_received(), "");
}

TEST(RequestPipeline, StepsRunInOrderAndBodyOperationsAreLeftOut) {
    RequestExchange ex;
    using Op = fe::ModifyRequestOperation;
    auto context = request_policy(100);
    context.request_steps.push_back(
        fe::RequestPipelineStep{fe::RequestPipelineStep::ModifyRequest{fe::ModifyRequestConfig{{
            Op{Op::SetRequestHeaders{{fe::ModifyHeaderEntry{"X-Rule", "1"}}}},
            Op{Op::ReplaceRequestBody{fe::ReplaceBodyType::Raw, "REPLACED", std::nullopt, std::nullopt}},
            Op{Op::RemoveRequestHeaders{{"content-length"}}},
        }}}});
    context.request_steps.push_back(fe::RequestPipelineStep{
        fe::RequestPipelineStep::Delay{fc::DelayMsConfig{fc::DelayMsConfig::Fixed{1}}}});
    const auto request =
        ex.send_request("POST http://h/s HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody");
    const auto result = ex.forward(request, context);
    ASSERT_TRUE(result) << result.error().to_string();
    // The client's body still goes through, with the framing it came with.
    EXPECT_EQ(ex.origin_received(),
              "POST /s HTTP/1.1\r\nHost: h\r\nX-Rule: 1\r\nContent-Length: 4\r\n\r\nbody");
}

TEST(RequestPipeline, EngineAppliedStageOnlySanitises) {
    RequestExchange ex;
    BreakpointUser user(ex.io);
    using Op = fe::ModifyRequestOperation;
    auto context = request_policy(100);
    context.breakpoints = user.manager();
    context.request_stage_applied = true;
    context.breakpoint_plans = {request_plan()};
    context.request_steps.push_back(fe::RequestPipelineStep{fe::RequestPipelineStep::ModifyRequest{
        fe::ModifyRequestConfig{{Op{Op::SetRequestHeaders{{fe::ModifyHeaderEntry{"X-Rule", "1"}}}}}}}});
    const auto request = ex.send_request("GET http://h/ HTTP/1.1\r\nHost: h\r\nKeep-Alive: 5\r\n\r\n");
    ASSERT_TRUE(ex.forward(request, context));
    EXPECT_EQ(ex.origin_received(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(user.hits.empty());
}

TEST(RequestPipeline, HeadWriterRefusesLineBreaksFromRules) {
    RequestExchange ex;
    using Op = fe::ModifyRequestOperation;
    auto context = request_policy(100);
    context.request_modifications = fe::ModifyRequestConfig{
        {Op{Op::SetRequestHeaders{{fe::ModifyHeaderEntry{"X-Bad", "a\r\nInjected: 1"}}}}}};
    const auto request = ex.send_request("GET / HTTP/1.1\r\n\r\n");
    ASSERT_FALSE(ex.forward(request, context));
    EXPECT_EQ(ex.origin_received(), "");
}

TEST(RequestPipeline, BodyIsPacedThroughTheRequestLimiter) {
    RequestExchange ex;
    http1::testing::ManualThrottleClock clock;
    auto context = request_policy(100000);
    context.rule_throttle = rules::ThrottleConfig::with_burst(8, std::nullopt, std::nullopt, std::nullopt);
    const std::string body(20000, 'q');
    const auto request = ex.send_request("POST / HTTP/1.1\r\nContent-Length: 20000\r\n\r\n");
    asio::co_spawn(ex.io, http1::testing::send_pieces(ex.client.client, {body}, false), asio::detached);
    const auto result = ex.forward(request, context, clock);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->body_size, 20000u);
    EXPECT_GE(clock.total_sleep(), std::chrono::seconds(11));
    EXPECT_LE(clock.total_sleep(), std::chrono::seconds(13));
}

TEST(RequestPipeline, ClientGoneMidBodyEndsWithAnError) {
    RequestExchange ex;
    const auto request = ex.send_request("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    ex.client.client.shutdown(asio::ip::tcp::socket::shutdown_send);
    const auto result = ex.forward(request, request_policy(100));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().to_string().find("Connection closed before body complete"), std::string::npos);
}

}  // namespace
}  // namespace kestrow::protocols::pipeline
