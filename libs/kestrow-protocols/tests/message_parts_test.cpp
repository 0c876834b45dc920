#include "h2_fake_streams.hpp"
#include "pipeline_test_support.hpp"

#include "kestrow/net/byte_channel.hpp"
#include "kestrow/net/closing_answer.hpp"
#include "kestrow/net/tls_stream_adapter.hpp"
#include "kestrow/protocols/engines/http2/stream_channels.hpp"
#include "kestrow/protocols/engines/http2/stream_heads.hpp"
#include "kestrow/protocols/engines/http2/written_message.hpp"
#include "kestrow/protocols/engines/pipeline/buffered_response_rules.hpp"
#include "kestrow/protocols/engines/pipeline/message_relay.hpp"
#include "kestrow/protocols/engines/pipeline/request_pipeline.hpp"
#include "kestrow/protocols/engines/pipeline/response_pipeline.hpp"
#include "kestrow/utils/with_timeout.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// A message between an HTTP/2 origin stream and an HTTP/2 client stream, both seen through their
// channels, moves as parts: the head as it is and the body as the pieces that came, with no HTTP/1
// text in between.
namespace kestrow::protocols::http2 {
namespace {

namespace asio = boost::asio;
namespace fc = rules::forward_config;
using http1::testing::run;
using testing::FakeClientConnection;
using testing::FakeServerStream;
using testing::PeerEnd;

http1::Http1Request parts_get_request(std::string method) {
    http1::Http1Request request;
    request.method = std::move(method);
    request.uri = "/p?q=1";
    request.headers.insert("Host", "o.test");
    request.headers.insert("Accept", "*/*");
    return request;
}

struct PartsCase {
    std::string name;
    std::string method;
    std::vector<ResponseHead> heads;
    std::vector<testing::PeerPiece> body;
    std::vector<std::string> client_gets;
    std::uint64_t body_bytes = 0;

    friend void PrintTo(const PartsCase& value, std::ostream* out) { *out << value.name; }
};

class StreamToStreamParts : public ::testing::TestWithParam<PartsCase> {};

TEST_P(StreamToStreamParts, ReachTheClientStreamAsTheyCame) {
    const auto& param = GetParam();
    asio::io_context io;
    http1::testing::TempDir dir;
    auto connection = std::make_shared<FakeClientConnection>(io.get_executor());
    net::AnyByteStream upstream(upstream_stream_channel(connection, "https", io.get_executor()));
    auto stream = std::make_shared<FakeServerStream>(
        io.get_executor(), RequestHead{param.method, "https", "o.test", "/p?q=1", {}, true});
    net::AnyByteStream client(client_stream_channel(stream, param.method, io.get_executor()));

    auto* const to_origin = message::message_channel_of(upstream);
    ASSERT_NE(to_origin, nullptr);
    const auto sent =
        run(io, pipeline::detail::send_request_head(*to_origin, parts_get_request(param.method)));
    ASSERT_TRUE(sent) << sent.error().to_string();
    ASSERT_EQ(connection->opened.size(), 1u);
    auto origin = connection->opened.front();
    EXPECT_EQ(origin->request.method, param.method);
    EXPECT_EQ(origin->request.authority, "o.test");
    EXPECT_EQ(origin->request.path, "/p?q=1");
    EXPECT_TRUE(origin->request.end_stream);
    EXPECT_EQ(testing::describe_fields(origin->request.headers), " [accept: */*]");

    for (const auto& head : param.heads)
        origin->peer_answers(head);
    for (const auto& piece : param.body)
        origin->peer_sends(piece);

    auto context = pipeline::ForwardRuleContext::with_rate_limits_and_body_policy(
        fc::RateLimitStoreConfig{}, pipeline::BodyPolicy{0, 100, false});
    context.session_id = "SES1";
    pipeline::ResponseStreamOptions options;
    options.request_method = param.method;
    options.client_watch = &client;
    const std::shared_ptr<core::SessionHooks> hooks = std::make_shared<http1::testing::RecordingHooks>();
    const auto result =
        run(io, pipeline::forward_response_streaming_inner(std::chrono::steady_clock::now(), client, upstream,
                                                           context, dir.path(), hooks, "SES1", options));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->response.status, param.heads.back().status);
    EXPECT_EQ(result->body_bytes, param.body_bytes);
    EXPECT_EQ(testing::describe_sent(stream->sent), param.client_gets);
    EXPECT_TRUE(stream->closed());
    EXPECT_FALSE(stream->reset_code);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StreamToStreamParts,
    ::testing::Values(PartsCase{"DeclaredLength",
                                "GET",
                                {ResponseHead{200, {{"content-length", "5"}, {"set-cookie", "a=1"}}, false}},
                                {std::string("hel"), std::string("lo"), PeerEnd{}},
                                {"HEAD 200 end=0 [content-length: 5] [set-cookie: a=1]", "DATA 'hel' end=0",
                                 "DATA 'lo' end=1"},
                                5},
                      PartsCase{"NoLengthWithTrailers",
                                "GET",
                                {ResponseHead{200, {{"content-type", "text/plain"}}, false}},
                                {std::string("hi"), std::string(" there"), PeerEnd{{{"x-sum", "9"}}}},
                                {"HEAD 200 end=0 [content-type: text/plain]", "DATA 'hi' end=0",
                                 "DATA ' there' end=0", "TRAILERS [x-sum: 9]"},
                                8},
                      PartsCase{"NoLengthNoTrailers",
                                "GET",
                                {ResponseHead{200, {}, false}},
                                {std::string("abc"), PeerEnd{}},
                                {"HEAD 200 end=0", "DATA 'abc' end=0", "DATA '' end=1"},
                                3},
                      PartsCase{"HeadAnswer",
                                "HEAD",
                                {ResponseHead{200, {{"content-length", "100"}}, true}},
                                {},
                                {"HEAD 200 end=1 [content-length: 100]"},
                                0},
                      PartsCase{
                          "NoContent", "DELETE", {ResponseHead{204, {}, true}}, {}, {"HEAD 204 end=1"}, 0},
                      PartsCase{"InterimThenFinal",
                                "GET",
                                {ResponseHead{103, {{"link", "</a.css>"}}, false},
                                 ResponseHead{200, {{"content-length", "2"}}, false}},
                                {std::string("ok"), PeerEnd{}},
                                {"HEAD 103 end=0 [link: </a.css>]", "HEAD 200 end=0 [content-length: 2]",
                                 "DATA 'ok' end=1"},
                                2}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(StreamToStreamParts, ARequestBodyGoesOnAsItCame) {
    asio::io_context io;
    http1::testing::TempDir dir;
    auto connection = std::make_shared<FakeClientConnection>(io.get_executor());
    net::AnyByteStream upstream(upstream_stream_channel(connection, "https", io.get_executor()));
    auto stream = std::make_shared<FakeServerStream>(
        io.get_executor(),
        RequestHead{"POST", "https", "o.test", "/up", {{"content-type", "text/plain"}}, false});
    net::AnyByteStream client(client_stream_channel(stream, "POST", io.get_executor()));
    stream->peer_sends(std::string("ab"));
    stream->peer_sends(std::string("cd"));
    stream->peer_sends(PeerEnd{{{"x-sum", "4"}}});

    const auto request = http1_request_from(stream->request());
    auto context = pipeline::ForwardRuleContext::with_rate_limits_and_body_policy(
        fc::RateLimitStoreConfig{}, pipeline::BodyPolicy{100, 100, false});
    http1::ReadBuffer client_buffer;
    const auto result = run(io, pipeline::forward_request_streaming_inner(
                                    client, upstream, request, client_buffer, context, dir.path()));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->body_size, 4u);
    ASSERT_EQ(connection->opened.size(), 1u);
    const auto origin = connection->opened.front();
    EXPECT_EQ(origin->request.path, "/up");
    EXPECT_FALSE(origin->request.end_stream);
    EXPECT_EQ(testing::describe_fields(origin->request.headers), " [content-type: text/plain]");
    EXPECT_EQ(testing::describe_sent(origin->sent),
              (std::vector<std::string>{"DATA 'ab' end=0", "DATA 'cd' end=0", "TRAILERS [x-sum: 4]"}));
}

// A request body a rule or a breakpoint holds whole, from an HTTP/2 client: taken as the pieces that
// came, it is what the HTTP/1 bytes the stream also gives would make of it, failures included.
struct HeldRequestCase {
    std::string name;
    RequestHead head;
    std::vector<testing::PeerPiece> body;
    std::uint64_t limit = 100;
    std::string held;

    friend void PrintTo(const HeldRequestCase& value, std::ostream* out) { *out << value.name; }
};

class HeldRequestBody : public ::testing::TestWithParam<HeldRequestCase> {};

std::string held_request_body(const HeldRequestCase& param, bool by_parts) {
    asio::io_context io;
    auto stream = std::make_shared<FakeServerStream>(io.get_executor(), param.head);
    net::AnyByteStream client(client_stream_channel(stream, param.head.method, io.get_executor()));
    for (const auto& piece : param.body)
        stream->peer_sends(piece);
    const auto request = http1_request_from(stream->request());
    http1::ReadBuffer buffer;
    EXPECT_NE(pipeline::parts_source_of(client), nullptr);
    const auto held =
        by_parts ? run(io, pipeline::collect_request_body(client, buffer, request.is_chunked(),
                                                          request.content_length(), param.limit))
                 : run(io, http1::collect_http_body_for_breakpoint(request.content_length(), client, buffer,
                                                                   request.is_chunked(), param.limit,
                                                                   http1::MessageSide::Request));
    if (!held)
        return held.error().to_string();
    return "'" + std::string(held->begin(), held->end()) + "'";
}

TEST_P(HeldRequestBody, IsWhatTheCollectorOfBytesMakesOfIt) {
    const auto& param = GetParam();
    EXPECT_EQ(held_request_body(param, true), param.held);
    EXPECT_EQ(held_request_body(param, false), param.held);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HeldRequestBody,
    ::testing::Values(
        HeldRequestCase{"DeclaredLength",
                        {"POST", "https", "o.test", "/up", {{"content-length", "4"}}, false},
                        {std::string("ab"), std::string("cd"), PeerEnd{}},
                        100,
                        "'abcd'"},
        HeldRequestCase{"NoLengthWithTrailers",
                        {"PUT", "https", "o.test", "/up", {{"content-type", "text/plain"}}, false},
                        {std::string("hel"), std::string(""), std::string("lo"), PeerEnd{{{"x-sum", "5"}}}},
                        100,
                        "'hello'"},
        HeldRequestCase{
            "NoLengthEmpty", {"POST", "https", "o.test", "/up", {}, false}, {PeerEnd{}}, 100, "''"},
        HeldRequestCase{"EndsBeforeItsLength",
                        {"POST", "https", "o.test", "/up", {{"content-length", "9"}}, false},
                        {std::string("abc"), PeerEnd{}},
                        100,
                        "Connection failed: Connection closed before body complete"},
        HeldRequestCase{"DeclaredAboveTheLimit",
                        {"POST", "https", "o.test", "/up", {{"content-length", "11"}}, false},
                        {std::string("0123456789a"), PeerEnd{}},
                        10,
                        "Body too large: 11 bytes exceeds limit of 10 bytes"},
        HeldRequestCase{"GrowsAboveTheLimit",
                        {"POST", "https", "o.test", "/up", {}, false},
                        {std::string("012345"), std::string("6789ab"), PeerEnd{}},
                        10,
                        "Body too large: 12 bytes exceeds limit of 10 bytes"},
        HeldRequestCase{"ClientResetsWithinIt",
                        {"POST", "https", "o.test", "/up", {}, false},
                        {std::string("ab"), testing::PeerReset{}},
                        100,
                        "IO error: Connection reset by peer"}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(StreamToStreamParts, AnAnswerHeldWholeGoesWithItsBody) {
    asio::io_context io;
    auto stream = std::make_shared<FakeServerStream>(io.get_executor(),
                                                     RequestHead{"GET", "https", "o.test", "/", {}, true});
    net::AnyByteStream client(client_stream_channel(stream, "GET", io.get_executor()));
    http1::Http1Response response;
    response.headers.insert("Content-Type", "text/plain");
    response.headers.insert("Content-Length", "5");
    response.set_cookies = {"a=1"};
    response.body = http1::Bytes{'h', 'e', 'l', 'l', 'o'};
    const auto context = pipeline::ForwardRuleContext::with_rate_limits_and_body_policy(
        fc::RateLimitStoreConfig{}, pipeline::BodyPolicy{100, 100, false});
    const auto written = run(io, pipeline::forward_response_with_context(client, response, context));
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(testing::describe_sent(stream->sent),
              (std::vector<std::string>{
                  "HEAD 200 end=0 [content-type: text/plain] [content-length: 5] [set-cookie: a=1]",
                  "DATA 'hello' end=1"}));
}

// An answer without a length, handed over in parts, ends where the writer ends, as the same answer
// written as bytes does: the stream gets its end, not a reset.
TEST(StreamToStreamParts, AnAnswerWithoutALengthEndsAtTheWritersEnd) {
    asio::io_context io;
    auto stream = std::make_shared<FakeServerStream>(io.get_executor(),
                                                     RequestHead{"GET", "https", "o.test", "/", {}, true});
    net::AnyByteStream client(client_stream_channel(stream, "GET", io.get_executor()));
    http1::Http1Response response;
    response.status = 499;
    response.headers.insert("Connection", "close");
    response.body = http1::Bytes{'g', 'o', 'n', 'e'};
    http1::NoWriteLimit no_limit;
    const auto written = run(io, pipeline::write_whole_response(client, no_limit, response, "body"));
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_FALSE(run(io, client.shutdown()));
    EXPECT_FALSE(stream->reset_code) << *stream->reset_code;
    EXPECT_EQ(testing::describe_sent(stream->sent),
              (std::vector<std::string>{"HEAD 499 end=0", "DATA 'gone' end=0", "DATA '' end=1"}));
}

// A limiter that paces everything and keeps what it was asked for.
struct PacedPartsLimit {
    std::vector<std::uint64_t> asked;
    bool enabled() const { return true; }
    boost::asio::awaitable<void> consume(std::uint64_t bytes) {
        asked.push_back(bytes);
        co_return;
    }
};

// A paced answer held whole goes to a client stream as parts too, its body a piece at a time
// through the limiter, and ends with its trailers.
TEST(StreamToStreamParts, APacedAnswerHeldWholeKeepsItsTrailers) {
    asio::io_context io;
    auto stream = std::make_shared<FakeServerStream>(io.get_executor(),
                                                     RequestHead{"POST", "https", "o.test", "/", {}, true});
    net::AnyByteStream client(client_stream_channel(stream, "POST", io.get_executor()));
    http1::Http1Response response;
    response.headers.insert("Content-Length", "8195");
    response.body = http1::Bytes(8195, 'x');
    response.trailers = {{"grpc-status", "0"}};
    PacedPartsLimit limit;
    const auto written = run(io, pipeline::write_whole_response(client, limit, response, "body"));
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(testing::describe_sent(stream->sent),
              (std::vector<std::string>{"HEAD 200 end=0 [content-length: 8195]",
                                        "DATA '" + std::string(8192, 'x') + "' end=0", "DATA 'xxx' end=0",
                                        "TRAILERS [grpc-status: 0]"}));
    EXPECT_EQ(limit.asked,
              (std::vector<std::uint64_t>{http1::response_head_text(response)->size(), 8192, 3}));
}

// An answer held whole (for rules that need its body) comes from an origin stream as parts, and
// comes to what the HTTP/1 reader of a whole response makes of the same answer written as bytes:
// heads, bodies and failures alike.
struct WholeCase {
    std::string name;
    std::string method;
    std::vector<ResponseHead> heads;
    std::vector<testing::PeerPiece> body;
    // "<status> '<body>'", "<status> no body", or the error.
    std::string read;

    friend void PrintTo(const WholeCase& value, std::ostream* out) { *out << value.name; }
};

// An origin stream whose request went out and whose answer is as `param` scripts it.
struct ScriptedOrigin {
    explicit ScriptedOrigin(const WholeCase& param)
        : connection(std::make_shared<FakeClientConnection>(io.get_executor())),
          upstream(upstream_stream_channel(connection, "https", io.get_executor())) {
        auto* const channel = message::message_channel_of(upstream);
        if (!channel ||
            !run(io, pipeline::detail::send_request_head(*channel, parts_get_request(param.method))))
            return;
        auto origin = connection->opened.front();
        for (const auto& head : param.heads)
            origin->peer_answers(head);
        for (const auto& piece : param.body)
            origin->peer_sends(piece);
        sent = true;
    }

    asio::io_context io;
    std::shared_ptr<FakeClientConnection> connection;
    net::AnyByteStream upstream;
    http1::ReadBuffer buffer;
    bool sent = false;
};

utils::HttpError scripted_request_not_sent() {
    return utils::HttpError::Internal("the request did not go");
}

utils::Result<http1::ParsedResponse> read_whole_origin_answer(const WholeCase& param, bool by_parts) {
    ScriptedOrigin origin(param);
    if (!origin.sent)
        return std::unexpected(scripted_request_not_sent());
    auto* const parts = by_parts ? pipeline::parts_source_of(origin.upstream) : nullptr;
    return run(origin.io, pipeline::read_whole_answer(origin.upstream, parts, origin.buffer,
                                                      std::chrono::steady_clock::now(), param.method));
}

// The head, then the body collected as for a breakpoint on the streamed answer.
utils::Result<http1::Http1Response> collect_origin_answer(const WholeCase& param, bool by_parts) {
    ScriptedOrigin origin(param);
    if (!origin.sent)
        return std::unexpected(scripted_request_not_sent());
    auto& io = origin.io;
    auto& upstream = origin.upstream;
    auto& buffer = origin.buffer;
    auto* const parts = by_parts ? pipeline::parts_source_of(upstream) : nullptr;
    utils::Result<http1::ResponseHeadRead> head;
    do {
        head = run(io, pipeline::read_answer_head(upstream, parts, buffer, std::chrono::steady_clock::now()));
    } while (head && head->response.status >= 100 && head->response.status < 200);
    if (!head)
        return std::unexpected(std::move(head.error()));
    auto response = std::move(head->response);
    const auto framing = http1::response_body_framing(response, param.method);
    if (framing.mode == http1::BodyMode::None)
        return response;
    auto body =
        parts ? run(io,
                    pipeline::detail::collect_message_body(*parts, framing, http1::max_collected_body_bytes))
              : run(io, http1::collect_http_body_for_breakpoint(
                            framing.mode == http1::BodyMode::ContentLength ? std::optional(framing.length)
                                                                           : std::nullopt,
                            upstream, buffer, framing.mode == http1::BodyMode::Chunked));
    if (!body)
        return std::unexpected(std::move(body.error()));
    response.body = std::move(*body);
    return response;
}

std::string describe_whole(const utils::Result<http1::ParsedResponse>& read) {
    if (!read)
        return read.error().to_string();
    const auto& response = read->response;
    if (!response.body)
        return std::to_string(response.status) + " no body";
    return std::to_string(response.status) + " '" +
           std::string(response.body->begin(), response.body->end()) + "'";
}

HeaderList whole_many_fields(std::size_t count) {
    HeaderList fields;
    for (std::size_t i = 0; i < count; ++i)
        fields.push_back({"x-f" + std::to_string(i), "v"});
    return fields;
}

class WholeAnswerParts : public ::testing::TestWithParam<WholeCase> {};

// Only a stream hands over the trailers of an answer held whole, and only there is a chunked framing
// Kestrow's own; the reader of bytes keeps neither. The rest must come out the same.
http1::Http1Response without_stream_facts(http1::Http1Response response) {
    response.trailers.clear();
    response.chunked_added_for_framing = false;
    return response;
}

TEST_P(WholeAnswerParts, ComeToWhatTheReaderOfBytesMakesOfThem) {
    const auto& param = GetParam();
    const auto by_parts = read_whole_origin_answer(param, true);
    const auto by_bytes = read_whole_origin_answer(param, false);
    EXPECT_EQ(describe_whole(by_parts), param.read);
    EXPECT_EQ(describe_whole(by_bytes), param.read);
    ASSERT_EQ(by_parts.has_value(), by_bytes.has_value());
    if (by_parts) {
        EXPECT_EQ(without_stream_facts(by_parts->response), by_bytes->response);
        EXPECT_EQ(by_parts->connection_reusable, by_bytes->connection_reusable);
    } else {
        EXPECT_EQ(by_parts.error().kind(), by_bytes.error().kind());
        EXPECT_EQ(by_parts.error().is_closed_early(), by_bytes.error().is_closed_early());
    }
}

TEST_P(WholeAnswerParts, AreCollectedForABreakpointAsTheCollectorOfBytesDoes) {
    const auto& param = GetParam();
    const auto by_parts = collect_origin_answer(param, true);
    const auto by_bytes = collect_origin_answer(param, false);
    ASSERT_EQ(by_parts.has_value(), by_bytes.has_value())
        << (by_parts ? by_bytes.error().to_string() : by_parts.error().to_string());
    if (by_parts) {
        EXPECT_EQ(without_stream_facts(*by_parts), *by_bytes);
    } else {
        EXPECT_EQ(by_parts.error().to_string(), by_bytes.error().to_string());
        EXPECT_EQ(by_parts.error().kind(), by_bytes.error().kind());
        EXPECT_EQ(by_parts.error().is_closed_early(), by_bytes.error().is_closed_early());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WholeAnswerParts,
    ::testing::Values(
        WholeCase{"DeclaredLength",
                  "GET",
                  {ResponseHead{
                      200, {{"content-length", "5"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"}}, false}},
                  {std::string("hel"), std::string("lo"), PeerEnd{}},
                  "200 'hello'"},
        WholeCase{"WithoutLength",
                  "GET",
                  {ResponseHead{200, {{"content-type", "text/plain"}, {"vary", "a"}, {"vary", "b"}}, false}},
                  {std::string("hi"), std::string(" there"), PeerEnd{}},
                  "200 'hi there'"},
        WholeCase{"WithTrailers",
                  "GET",
                  {ResponseHead{200, {}, false}},
                  {std::string("abc"), PeerEnd{{{"x-sum", "9"}}}},
                  "200 'abc'"},
        WholeCase{
            "HeadAnswer", "HEAD", {ResponseHead{200, {{"content-length", "100"}}, true}}, {}, "200 no body"},
        WholeCase{"NoContent", "DELETE", {ResponseHead{204, {}, true}}, {}, "204 no body"},
        WholeCase{"InterimThenFinal",
                  "GET",
                  {ResponseHead{103, {{"link", "</a.css>"}}, false},
                   ResponseHead{200, {{"content-length", "2"}}, false}},
                  {std::string("ok"), PeerEnd{}},
                  "200 'ok'"},
        WholeCase{
            "EmptyByLength", "GET", {ResponseHead{200, {{"content-length", "0"}}, false}}, {}, "200 ''"},
        WholeCase{"ResetWithinTheLength",
                  "GET",
                  {ResponseHead{200, {{"content-length", "5"}}, false}},
                  {std::string("hel"), testing::PeerReset{}},
                  "Invalid HTTP request: Failed to read body: The server's HTTP/2 stream was reset or its "
                  "connection failed"},
        WholeCase{"ResetWithoutLength",
                  "GET",
                  {ResponseHead{200, {}, false}},
                  {std::string("ab"), testing::PeerReset{}},
                  "IO error: The server's HTTP/2 stream was reset or its connection failed"},
        WholeCase{"EndedBeforeTheLength",
                  "GET",
                  {ResponseHead{200, {{"content-length", "5"}}, false}},
                  {std::string("abc"), PeerEnd{}},
                  "Invalid HTTP request: Failed to read body: early eof"},
        WholeCase{"LengthTooLargeToHold",
                  "GET",
                  {ResponseHead{200, {{"content-length", "20000000"}}, false}},
                  {},
                  "Body too large: 20000000 bytes exceeds limit of 10485760 bytes"},
        WholeCase{"InvalidLengthWithoutBody",
                  "GET",
                  {ResponseHead{304, {{"content-length", "+3"}}, true}},
                  {},
                  "Invalid HTTP response: Invalid Content-Length value"},
        WholeCase{"TooManyFields",
                  "GET",
                  {ResponseHead{200, whole_many_fields(70), true}},
                  {},
                  "Invalid HTTP response: Parse error: too many headers"},
        WholeCase{"HeadTooLong",
                  "GET",
                  {ResponseHead{200, {{"x-big", std::string(9000, 'a')}}, true}},
                  {},
                  "Invalid HTTP response: Headers exceed maximum size"}),
    [](const auto& case_info) { return case_info.param.name; });

// A client stream that takes its answer only as parts: a byte written to it fails.
class PartsOnlyChannel final : public net::ByteChannel, public message::MessageChannel {
  public:
    explicit PartsOnlyChannel(asio::any_io_executor executor) : executor_(std::move(executor)) {}

    asio::any_io_executor get_executor() override { return executor_; }
    void async_read_some(asio::mutable_buffer, Handler handler) override { refuse(std::move(handler)); }
    void async_write_some(asio::const_buffer, Handler handler) override {
        bytes_written = true;
        refuse(std::move(handler));
    }
    asio::awaitable<boost::system::error_code> shutdown() override { co_return boost::system::error_code(); }
    asio::awaitable<void> wait_until_gone() override {
        asio::steady_timer never(executor_, asio::steady_timer::time_point::max());
        (void)co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    bool has_spoken() const override { return false; }
    net::MessageFace* message_face() override { return this; }

    asio::awaitable<boost::system::error_code> send_parts(std::vector<message::MessagePart> parts) override {
        for (const auto& part : parts) {
            if (const auto* head = std::get_if<http1::Http1Response>(&part)) {
                std::string line = "HEAD " + std::to_string(head->status) + " " + head->reason;
                for (const auto& field : head->headers)
                    line += " [" + field.name + ": " + field.value + "]";
                received.push_back(std::move(line));
            } else if (const auto* body = std::get_if<message::MessageBody>(&part)) {
                received.push_back("BODY '" + std::string(body->bytes.begin(), body->bytes.end()) + "'");
            } else if (std::holds_alternative<message::MessageEnd>(part)) {
                received.push_back("END");
            } else {
                received.push_back("REQUEST");
            }
        }
        co_return boost::system::error_code();
    }

    std::vector<std::string> received;
    bool bytes_written = false;

  private:
    void refuse(Handler handler) {
        asio::post(executor_, asio::append(std::move(handler),
                                           asio::error::make_error_code(asio::error::operation_not_supported),
                                           std::size_t{0}));
    }

    asio::any_io_executor executor_;
};

struct MadeAnswerCase {
    std::string name;
    std::function<asio::awaitable<void>(net::AnyByteStream&)> write;
    std::vector<std::string> parts;

    friend void PrintTo(const MadeAnswerCase& value, std::ostream* out) { *out << value.name; }
};

class MadeAnswerParts : public ::testing::TestWithParam<MadeAnswerCase> {};

TEST_P(MadeAnswerParts, ReachAnHttp2ClientAsParts) {
    const auto& param = GetParam();
    asio::io_context io;
    auto channel = std::make_shared<PartsOnlyChannel>(io.get_executor());
    net::AnyByteStream client(channel);
    asio::co_spawn(io, param.write(client), asio::detached);
    io.run();
    EXPECT_FALSE(channel->bytes_written);
    EXPECT_EQ(channel->received, param.parts);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MadeAnswerParts,
    ::testing::Values(
        MadeAnswerCase{"UnusableServerAnswer",
                       [](net::AnyByteStream& client) -> asio::awaitable<void> {
                           co_await pipeline::detail::answer_bad_gateway(
                               client, utils::HttpError::InvalidHttpResponse("Invalid Content-Length value"));
                       },
                       {"HEAD 502 Bad Gateway [Content-Type: text/plain; charset=utf-8] [Content-Length: 93] "
                        "[Connection: close]",
                        "BODY 'The server's response could not be used: Invalid HTTP response: Invalid "
                        "Content-Length value\n'"}},
        MadeAnswerCase{
            "LoopRefusal",
            [](net::AnyByteStream& client) -> asio::awaitable<void> {
                co_await pipeline::write_closing_answer(client,
                                                        net::closing_answer(508, "Loop Detected", "loop"));
            },
            {"HEAD 508 Loop Detected [Content-Type: text/plain; charset=utf-8] [Content-Length: 5] "
             "[Connection: close]",
             "BODY 'loop\n'"}},
        MadeAnswerCase{"RuleAnswerHeldWhole",
                       [](net::AnyByteStream& client) -> asio::awaitable<void> {
                           http1::Http1Response response;
                           response.status = 403;
                           response.reason = "Forbidden";
                           response.body = http1::Bytes{'n', 'o'};
                           const auto context =
                               pipeline::ForwardRuleContext::with_rate_limits_and_body_policy(
                                   fc::RateLimitStoreConfig{}, pipeline::BodyPolicy{100, 100, false});
                           (void)co_await pipeline::forward_response_with_context(client, response, context);
                       },
                       {"HEAD 403 Forbidden [Content-Length: 2]", "BODY 'no'"}}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(UpstreamStreamChannel, ACancelledWaitForAPartLeavesItForTheNextRead) {
    asio::io_context io;
    auto connection = std::make_shared<FakeClientConnection>(io.get_executor());
    net::AnyByteStream upstream(upstream_stream_channel(connection, "https", io.get_executor()));
    auto* const channel = message::message_channel_of(upstream);
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(run(io, pipeline::detail::send_request_head(*channel, parts_get_request("GET"))));
    auto origin = connection->opened.front();

    const auto waited = run(io, utils::with_timeout(channel->receive_part(), std::chrono::milliseconds(20)));
    EXPECT_FALSE(waited) << "the wait ended without an answer";

    origin->peer_answers(ResponseHead{200, {{"content-length", "2"}}, false});
    origin->peer_sends(std::string("ok"));
    const auto head = run(io, channel->receive_part());
    ASSERT_FALSE(head.error) << head.error.message();
    ASSERT_TRUE(head.part && std::holds_alternative<http1::Http1Response>(*head.part));
    EXPECT_EQ(std::get<http1::Http1Response>(*head.part).status, 200);
    const auto body = run(io, channel->receive_part());
    ASSERT_TRUE(body.part && std::holds_alternative<message::MessageBody>(*body.part));
    EXPECT_EQ(std::string_view(
                  reinterpret_cast<const char*>(std::get<message::MessageBody>(*body.part).bytes.data()), 2),
              "ok");
}

// Parts out of place are refused: the message they would make is not one the peer could read.
struct MisplacedCase {
    std::string name;
    http1::MessageSide side;
    std::vector<WrittenPart> parts;

    friend void PrintTo(const MisplacedCase& value, std::ostream* out) { *out << value.name; }
};

http1::Http1Response parts_response_with_length(std::string length) {
    http1::Http1Response response;
    response.headers.insert("Content-Length", std::move(length));
    return response;
}

class MisplacedParts : public ::testing::TestWithParam<MisplacedCase> {};

TEST_P(MisplacedParts, AreRefused) {
    const auto& param = GetParam();
    WrittenMessage message(param.side, "GET");
    std::vector<WrittenPart> taken;
    utils::Result<void> outcome;
    for (const auto& part : param.parts) {
        outcome = message.take_part(part, taken);
        if (!outcome)
            break;
    }
    EXPECT_FALSE(outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, MisplacedParts,
    ::testing::Values(
        MisplacedCase{"BodyBeforeHead", http1::MessageSide::Response, {WrittenBody{{'a'}}}},
        MisplacedCase{"RequestOnTheResponseSide", http1::MessageSide::Response, {parts_get_request("GET")}},
        MisplacedCase{"BodyPastItsLength",
                      http1::MessageSide::Response,
                      {parts_response_with_length("1"), WrittenBody{{'a', 'b'}}}},
        MisplacedCase{"EndBeforeTheLength",
                      http1::MessageSide::Response,
                      {parts_response_with_length("3"), WrittenBody{{'a'}}, WrittenEnd{}}},
        MisplacedCase{"SecondHead",
                      http1::MessageSide::Response,
                      {parts_response_with_length("0"), parts_response_with_length("0")}}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(WrittenMessage, BytesAfterAHeadHandedOverAreReadByItsFraming) {
    WrittenMessage message(http1::MessageSide::Response, "GET");
    std::vector<WrittenPart> parts;
    http1::Http1Response response;
    response.headers.insert("Transfer-Encoding", "chunked");
    ASSERT_TRUE(message.take_part(response, parts));
    const std::string body = "3\r\nabc\r\n0\r\n\r\n";
    ASSERT_TRUE(
        message.feed(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), parts));
    EXPECT_TRUE(message.complete());
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<WrittenBody>(parts[1]));
    EXPECT_TRUE(std::holds_alternative<WrittenEnd>(parts[2]));
}

}  // namespace
}  // namespace kestrow::protocols::http2
