#include "pipeline_test_support.hpp"

#include "kestrow/protocols/engines/pipeline/response_pipeline.hpp"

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

// The origin on one loopback connection, the browser on another; the pipeline runs between them.
struct ResponseExchange {
    asio::io_context io;
    http1::testing::SocketPair client = http1::testing::make_socket_pair(io);
    http1::testing::SocketPair upstream = http1::testing::make_socket_pair(io);
    http1::testing::TempDir dir;
    std::shared_ptr<http1::testing::RecordingHooks> hooks =
        std::make_shared<http1::testing::RecordingHooks>();

    // The origin's answer; `close_after` ends the origin's sending side afterwards.
    void origin_sends(const std::string& bytes, bool close_after) {
        asio::co_spawn(io, http1::testing::send_pieces(upstream.server, {bytes}, close_after),
                       asio::detached);
    }

    utils::Result<ForwardResponseResult> forward(
        const ForwardRuleContext& context, ResponseStreamOptions options = {},
        std::optional<std::filesystem::path> body_dir = std::nullopt) {
        const std::shared_ptr<core::SessionHooks> shared = hooks;
        return http1::testing::run(io, forward_response_streaming_inner(
                                           std::chrono::steady_clock::now(), client.server, upstream.client,
                                           context, body_dir.value_or(dir.path()), shared, "SES1", options));
    }

    std::string client_received() {
        boost::system::error_code ignored;
        client.server.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        std::string out;
        boost::system::error_code error;
        asio::read(client.client, asio::dynamic_buffer(out), error);
        return out;
    }

    std::string file_text(const std::string& name) const {
        std::ifstream in(dir.path() / name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // The captured body, from its file or from the response report; none when nothing was captured.
    std::optional<std::string> captured(const ForwardResponseResult& result) const {
        if (result.capture_file_name)
            return file_text(*result.capture_file_name);
        if (!result.body_in_report)
            return std::nullopt;
        const auto& body = hooks->responses.at(0).second.body;
        return body ? std::string(body->begin(), body->end()) : std::string();
    }
    std::size_t file_count() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path()), {}));
    }
};

ForwardRuleContext response_policy(std::uint64_t threshold, bool full = false) {
    auto context = ForwardRuleContext::with_rate_limits_and_body_policy(fc::RateLimitStoreConfig{},
                                                                        BodyPolicy{0, threshold, full});
    context.session_id = "SES1";
    return context;
}

fe::BreakpointPlan response_plan() {
    fe::BreakpointPlan p;
    p.rule_id = "r";
    p.mode = fc::BreakpointMode::Response;
    p.timeout_sec = 30;
    return p;
}

TEST(ResponsePipeline, BodilessAnswersEndAtTheirHead) {
    struct Row {
        const char* name;
        std::string head;
        std::string method;
    };
    const Row rows[] = {
        {"204 without framing", "HTTP/1.1 204 No Content\r\nX: 1\r\n\r\n", "GET"},
        {"304 declaring a length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", "GET"},
        {"304 declaring chunks", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", "GET"},
        {"answer to HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "HEAD"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ResponseExchange ex;
        ex.origin_sends(row.head, false);
        const auto result = ex.forward(response_policy(100), ResponseStreamOptions{row.method, nullptr});
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(ex.client_received(), row.head);
        EXPECT_EQ(result->body_bytes, 0u);
        EXPECT_EQ(result->total_ms, result->ttfb_ms);
        EXPECT_TRUE(ex.hooks->responses.empty());
        EXPECT_FALSE(result->capture_file_name);
        EXPECT_TRUE(result->upstream_reusable);
        EXPECT_EQ(ex.file_count(), 0u);
    }
}

TEST(ResponsePipeline, LengthlessBodyRunsToTheServerClose) {
    struct Row {
        const char* name;
        std::string connection;
    };
    const Row rows[] = {{"keep-alive by default", ""}, {"close asked", "Connection: close\r\n"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ResponseExchange ex;
        ex.origin_sends("HTTP/1.1 200 OK\r\n" + row.connection + "\r\nuntil the end", true);
        const auto result = ex.forward(response_policy(100));
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(ex.client_received(), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end");
        EXPECT_EQ(result->body_bytes, 13u);
        EXPECT_FALSE(result->upstream_reusable);
        ASSERT_EQ(ex.hooks->responses.size(), 1u);
        const auto& report = ex.hooks->responses[0].second;
        EXPECT_FALSE(report.content_length);
        EXPECT_EQ(report.body_size, 13u);
        EXPECT_EQ(report.is_streaming, true);
        EXPECT_EQ(ex.captured(*result), "until the end");
        EXPECT_EQ(report.body_storage, "memory") << "a small body goes with the report";
        EXPECT_EQ(ex.file_count(), 0u);
    }
}

TEST(ResponsePipeline, EmptyLengthBodyIsCapturedEmpty) {
    ResponseExchange ex;
    ex.origin_sends("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false);
    const auto result = ex.forward(response_policy(100));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(ex.captured(*result), "");
    ASSERT_EQ(ex.hooks->responses.size(), 1u);
    EXPECT_EQ(ex.hooks->responses[0].second.body_size, 0u);
    EXPECT_TRUE(result->upstream_reusable);
}

TEST(ResponsePipeline, LargeBodyGoesToACaptureFile) {
    ResponseExchange ex;
    const std::string body(detail::report_body_limit + 1, 'q');
    ex.origin_sends("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                    false);
    const auto result = ex.forward(response_policy(1024 * 1024));
    ASSERT_TRUE(result) << result.error().to_string();
    ASSERT_TRUE(result->capture_file_name);
    EXPECT_FALSE(result->body_in_report);
    EXPECT_EQ(ex.file_text(*result->capture_file_name), body);
    ASSERT_EQ(ex.hooks->responses.size(), 1u);
    EXPECT_EQ(ex.hooks->responses[0].second.body_storage, result->capture_file_name);
    EXPECT_FALSE(ex.hooks->responses[0].second.body);
}

TEST(ResponsePipeline, CaptureThresholdTable) {
    struct Row {
        const char* name;
        std::string response;
        bool close_after;
        std::uint64_t threshold;
        bool full;
        std::optional<std::string> want_capture;  // absent: no capture file
        bool want_truncated;
    };
    const Row rows[] = {
        {"length over threshold", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef", false, 5, false,
         std::nullopt, true},
        {"length over threshold, full capture", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef", false,
         5, true, "abcdef", false},
        {"chunked over threshold",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n0\r\n\r\n", false, 4, false,
         "abcd", true},
        {"chunked data at the threshold",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n2;x=1\r\ncd\r\n0\r\nT: 1\r\n\r\n",
         false, 4, false, "abcd", false},
        {"close-delimited at the limit", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabcd", true, 4, false,
         "abcd", false},
        {"close-delimited one over", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabcde", true, 4, false,
         "abcd", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ResponseExchange ex;
        ex.origin_sends(row.response, row.close_after);
        const auto result = ex.forward(response_policy(row.threshold, row.full));
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(ex.client_received(), row.response);
        ASSERT_EQ(ex.hooks->responses.size(), 1u);
        EXPECT_EQ(ex.captured(*result), row.want_capture);
        EXPECT_EQ(ex.hooks->responses[0].second.body_truncated, row.want_truncated);
    }
}

TEST(ResponsePipeline, ChunkedCountIsTheDataWithoutFraming) {
    ResponseExchange ex;
    ex.origin_sends(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n",
        false);
    const auto result = ex.forward(response_policy(1000));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->body_bytes, 5u);
    EXPECT_EQ(ex.captured(*result), "abcde");
    EXPECT_TRUE(result->upstream_reusable);
}

TEST(ResponsePipeline, MissingCaptureDirectoryStillRelays) {
    ResponseExchange ex;
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'g');
    ex.origin_sends(answer, false);
    const auto result = ex.forward(response_policy(100000), {}, ex.dir.path() / "gone");
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(ex.client_received(), answer);
    EXPECT_FALSE(result->capture_file_name);
    EXPECT_FALSE(result->body_in_report);
    ASSERT_EQ(ex.hooks->responses.size(), 1u);
    EXPECT_FALSE(ex.hooks->responses[0].second.body_storage);
}

TEST(ResponsePipeline, ClientGoneMidBodyIsAPeerDisconnectWithoutReport) {
    ResponseExchange ex;
    const std::size_t size = 8 * 1024 * 1024;
    ex.origin_sends(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'z'),
        false);
    ex.client.client.close();
    const auto result = ex.forward(response_policy(100));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_peer_disconnect()) << result.error().to_string();
    EXPECT_TRUE(ex.hooks->responses.empty());
}

// A client that goes away while the body a response breakpoint is to show is still coming ends the
// exchange at once, as while the head is awaited or the body relayed: the breakpoint is never hit.
TEST(ResponsePipeline, ClientGoneWhileTheBodyForABreakpointIsReadEndsTheExchange) {
    asio::io_context io;
    auto client = http1::testing::make_socket_pair(io);
    auto upstream = http1::testing::make_socket_pair(io);
    http1::testing::TempDir dir;
    auto hooks = std::make_shared<http1::testing::RecordingHooks>();
    BreakpointUser user(io);
    auto context = response_policy(100);
    context.breakpoints = user.manager();
    context.breakpoint_plans = {response_plan()};
    net::AnyByteStream client_stream(std::move(client.server));
    net::AnyByteStream upstream_stream(std::move(upstream.client));
    // The head and part of the body were read already (as when the caller read the head); the origin
    // then neither sends nor closes.
    http1::ResponseHeadRead head;
    head.response.status = 200;
    head.response.reason = "OK";
    head.response.version = 1;
    head.response.headers.insert("Content-Length", "10");
    http1::ReadBuffer read_ahead;
    const std::string start = "abc";
    read_ahead.append(std::span(reinterpret_cast<const std::uint8_t*>(start.data()), start.size()));
    client.client.close();
    ResponseStreamOptions options;
    options.client_watch = &client_stream;
    options.head_already_read = &head;
    options.read_ahead = &read_ahead;
    const std::shared_ptr<core::SessionHooks> shared = hooks;
    std::optional<utils::Result<ForwardResponseResult>> outcome;
    const auto forward = [&]() -> asio::awaitable<void> {
        outcome.emplace(co_await forward_response_adapter_streaming(std::chrono::steady_clock::now(),
                                                                    client_stream, upstream_stream, context,
                                                                    dir.path(), shared, "SES1", options));
        io.stop();
    };
    asio::co_spawn(io, forward(), asio::detached);
    // Bounds only a fault: the exchange ends as soon as the client's end is seen closed.
    io.run_for(std::chrono::seconds(5));
    ASSERT_TRUE(outcome.has_value()) << "the exchange still waits for the origin's body";
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().kind(), utils::HttpError::Kind::ClientGone) << outcome->error().to_string();
    EXPECT_TRUE(user.hits.empty());
    EXPECT_TRUE(hooks->responses.empty());
}

TEST(ResponsePipeline, BreakpointOnChunkedResponseWritesEditedBodyFromMemory) {
    ResponseExchange ex;
    BreakpointUser user(ex.io);
    core::breakpoint::BreakpointPatch patch;
    patch.body = "edited!";
    user.then_patch(patch);
    auto context = response_policy(100);
    context.breakpoints = user.manager();
    context.breakpoint_plans = {response_plan()};
    ex.origin_sends("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false);
    const auto result = ex.forward(context);
    ASSERT_TRUE(result) << result.error().to_string();
    ASSERT_EQ(user.hits.size(), 1u);
    EXPECT_EQ(user.hits[0].response->body, "abc");
    EXPECT_EQ(ex.client_received(), "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nedited!");
    ASSERT_EQ(ex.hooks->responses.size(), 1u);
    const auto& report = ex.hooks->responses[0].second;
    EXPECT_EQ(report.body_storage, "memory");
    EXPECT_EQ(report.is_streaming, false);
    EXPECT_EQ(report.content_length, 7u);
    EXPECT_EQ(result->body_bytes, 7u);
    EXPECT_TRUE(result->upstream_reusable);
}

TEST(ResponsePipeline, BreakpointOnCloseDelimitedResponse) {
    {
        ResponseExchange ex;
        BreakpointUser user(ex.io);
        core::breakpoint::BreakpointPatch patch;
        patch.body = "mine";
        user.then_patch(patch);
        auto context = response_policy(100);
        context.breakpoints = user.manager();
        context.breakpoint_plans = {response_plan()};
        ex.origin_sends("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nserver body", false);
        const auto result = ex.forward(context);
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_FALSE(user.hits[0].response->body_size);
        EXPECT_EQ(ex.client_received(),
                  "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n\r\nmine");
        EXPECT_FALSE(result->upstream_reusable);
    }
    {
        ResponseExchange ex;
        BreakpointUser user(ex.io);
        auto context = response_policy(100);
        context.breakpoints = user.manager();
        context.breakpoint_plans = {response_plan()};
        ex.origin_sends("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nserver body", true);
        const auto result = ex.forward(context);
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(user.hits.size(), 1u);
        EXPECT_EQ(ex.client_received(), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nserver body");
    }
}

// A breakpoint that sets a status allowing no body: the head goes alone, without the fields that
// framed the server's body, and the server's body is read off so that its connection stays usable.
TEST(ResponsePipeline, StatusAllowingNoBodyDropsTheServerBody) {
    struct Row {
        const char* name;
        std::uint16_t status;
        std::string answer;
    };
    const Row rows[] = {
        {"204 over a length", 204, "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nX: 1\r\n\r\nserver body"},
        {"204 over chunks", 204,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX: 1\r\n\r\nb\r\nserver body\r\n0\r\n\r\n"},
        {"304 over a length", 304, "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nX: 1\r\n\r\nserver body"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ResponseExchange ex;
        BreakpointUser user(ex.io);
        core::breakpoint::BreakpointPatch patch;
        patch.status_code = row.status;
        user.then_patch(patch);
        auto context = response_policy(100);
        context.breakpoints = user.manager();
        context.breakpoint_plans = {response_plan()};
        ex.origin_sends(row.answer, false);
        const auto result = ex.forward(context);
        ASSERT_TRUE(result) << result.error().to_string();
        const auto received = ex.client_received();
        EXPECT_TRUE(received.starts_with("HTTP/1.1 " + std::to_string(row.status))) << received;
        EXPECT_TRUE(received.ends_with("X: 1\r\n\r\n")) << received;
        EXPECT_EQ(received.find("Content-Length"), std::string::npos) << received;
        EXPECT_EQ(received.find("Transfer-Encoding"), std::string::npos) << received;
        EXPECT_EQ(result->response.status, row.status);
        EXPECT_FALSE(result->response.body);
        EXPECT_EQ(result->body_bytes, 0u);
        EXPECT_TRUE(result->upstream_reusable);
    }
}

TEST(ResponsePipeline, AbortedResponseBecomesTheAbortAnswer) {
    ResponseExchange ex;
    BreakpointUser user(ex.io);
    user.then_abort();
    auto context = response_policy(100);
    context.breakpoints = user.manager();
    context.breakpoint_plans = {response_plan()};
    ex.origin_sends("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nSet-Cookie: a=1\r\n\r\nabc", false);
    const auto result = ex.forward(context);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(
        ex.client_received(),
        "HTTP/1.1 499 Breakpoint Aborted\r\nx-kestrow-breakpoint-abort: response\r\nContent-Length: 21\r\n"
        "Set-Cookie: a=1\r\n\r\naborted by breakpoint");
}

TEST(ResponsePipeline, HeaderModificationsApplyAndBodyOperationsAreIgnored) {
    ResponseExchange ex;
    using Op = fe::ModifyResponseOperation;
    auto context = response_policy(100);
    context.response_modifications = fe::ModifyResponseConfig{{
        Op{Op::ReplaceResponseBody{fe::ReplaceBodyType::Raw, "NEW", std::nullopt, "text/x"}},
        Op{Op::SetResponseHeaders{{fe::ModifyHeaderEntry{"X-Set", "v"}}}},
        Op{Op::RemoveResponseHeaders{{"content-length"}}},
    }};
    context.extra_response_headers = http1::HeaderMap{{"x-set", "extra"}};
    ex.origin_sends("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nold", false);
    const auto result = ex.forward(context);
    ASSERT_TRUE(result) << result.error().to_string();
    // The rule's removal of the length cannot unframe the relayed body.
    EXPECT_EQ(ex.client_received(), "HTTP/1.1 200 OK\r\nx-set: extra\r\nContent-Length: 3\r\n\r\nold");
}

TEST(ResponsePipeline, InterimAnswersAreForwardedFirst) {
    ResponseExchange ex;
    const std::string bytes = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    ex.origin_sends(bytes, false);
    const auto result = ex.forward(response_policy(100));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(ex.client_received(), bytes);
    EXPECT_EQ(result->response.status, 200);
}

TEST(ResponsePipeline, BytesAfterSwitchingProtocolsAreHandedBack) {
    ResponseExchange ex;
    ex.origin_sends(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n\x81\x02hi",
        false);
    const auto result = ex.forward(response_policy(100));
    ASSERT_TRUE(result) << result.error().to_string();
    // The frame may arrive after the head; whatever came with it is handed back, the rest is still
    // on the connection.
    std::string frame = http1::testing::text_of(result->upstream_leftover);
    while (frame.size() < 4) {
        char more[8];
        frame.append(more, ex.upstream.client.read_some(asio::buffer(more, 4 - frame.size())));
    }
    EXPECT_EQ(frame, "\x81\x02hi");
    EXPECT_FALSE(result->upstream_reusable);
    EXPECT_EQ(ex.client_received(),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
}

TEST(ResponsePipeline, UpstreamClosingBeforeTheHeadIsAnError) {
    ResponseExchange ex;
    ex.origin_sends("HTTP/1.1 200 OK\r\n", true);
    const auto result = ex.forward(response_policy(100));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Invalid HTTP response: Connection closed before headers complete");
}

TEST(ResponsePipeline, BodyIsPacedThroughTheResponseLimiter) {
    ResponseExchange ex;
    http1::testing::ManualThrottleClock clock;
    auto context = response_policy(100000);
    context.rule_throttle = rules::ThrottleConfig::with_burst(std::nullopt, std::nullopt, 8, std::nullopt);
    ex.origin_sends("HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'x'), false);
    const auto result = ex.forward(context, ResponseStreamOptions{"GET", &clock});
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->body_bytes, 20000u);
    EXPECT_GE(clock.total_sleep(), std::chrono::seconds(11));
    EXPECT_LE(clock.total_sleep(), std::chrono::seconds(13));
}

TEST(ResponsePipeline, AdapterEntryGivesTheSameResult) {
    asio::io_context io;
    auto client = http1::testing::make_socket_pair(io);
    auto upstream = http1::testing::make_socket_pair(io);
    http1::testing::TempDir dir;
    auto hooks = std::make_shared<http1::testing::RecordingHooks>();
    net::AnyByteStream client_stream(std::move(client.server));
    net::AnyByteStream upstream_stream(std::move(upstream.client));
    asio::co_spawn(io,
                   http1::testing::send_pieces(upstream.server,
                                               {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, false),
                   asio::detached);
    const std::shared_ptr<core::SessionHooks> shared = hooks;
    const auto result = http1::testing::run(
        io,
        forward_response_adapter_streaming(std::chrono::steady_clock::now(), client_stream, upstream_stream,
                                           response_policy(100), dir.path(), shared, "SES1"));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->body_bytes, 2u);
    ASSERT_EQ(hooks->responses.size(), 1u);
    EXPECT_EQ(hooks->responses[0].first, "SES1");
}

}  // namespace
}  // namespace kestrow::protocols::pipeline
