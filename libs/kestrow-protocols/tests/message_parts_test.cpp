#include "h2_fake_streams.hpp"
#include "pipeline_test_support.hpp"

#include "kestrow/net/tls_stream_adapter.hpp"
#include "kestrow/protocols/engines/http2/stream_channels.hpp"
#include "kestrow/protocols/engines/http2/stream_heads.hpp"
#include "kestrow/protocols/engines/http2/written_message.hpp"
#include "kestrow/protocols/engines/pipeline/message_relay.hpp"
#include "kestrow/protocols/engines/pipeline/request_pipeline.hpp"
#include "kestrow/protocols/engines/pipeline/response_pipeline.hpp"
#include "kestrow/utils/with_timeout.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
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
    net::TlsStreamAdapter upstream(upstream_stream_channel(connection, "https", io.get_executor()));
    auto stream = std::make_shared<FakeServerStream>(
        io.get_executor(), RequestHead{param.method, "https", "o.test", "/p?q=1", {}, true});
    net::TlsStreamAdapter client(client_stream_channel(stream, param.method, io.get_executor()));

    auto* const to_origin = message::message_channel_of(upstream);
    ASSERT_NE(to_origin, nullptr);
    const auto sent =
        run(io, http1::helper::detail::send_request_head(*to_origin, parts_get_request(param.method)));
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

    auto context = http1::helper::ForwardRuleContext::with_rate_limits_and_body_policy(
        fc::RateLimitStoreConfig{}, http1::helper::BodyPolicy{0, 100, false});
    context.session_id = "SES1";
    http1::helper::ResponseStreamOptions options;
    options.request_method = param.method;
    options.client_watch = &client;
    const std::shared_ptr<core::SessionHooks> hooks = std::make_shared<http1::testing::RecordingHooks>();
    const auto result = run(io, http1::helper::forward_response_streaming_inner(
                                    std::chrono::steady_clock::now(), client, upstream, context, dir.path(),
                                    hooks, "SES1", options));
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
    net::TlsStreamAdapter upstream(upstream_stream_channel(connection, "https", io.get_executor()));
    auto stream = std::make_shared<FakeServerStream>(
        io.get_executor(),
        RequestHead{"POST", "https", "o.test", "/up", {{"content-type", "text/plain"}}, false});
    net::TlsStreamAdapter client(client_stream_channel(stream, "POST", io.get_executor()));
    stream->peer_sends(std::string("ab"));
    stream->peer_sends(std::string("cd"));
    stream->peer_sends(PeerEnd{{{"x-sum", "4"}}});

    const auto request = http1_request_from(stream->request());
    auto context = http1::helper::ForwardRuleContext::with_rate_limits_and_body_policy(
        fc::RateLimitStoreConfig{}, http1::helper::BodyPolicy{100, 100, false});
    http1::ReadBuffer client_buffer;
    const auto result = run(io, http1::helper::forward_request_streaming_inner(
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

TEST(StreamToStreamParts, AnAnswerHeldWholeGoesWithItsBody) {
    asio::io_context io;
    auto stream = std::make_shared<FakeServerStream>(io.get_executor(),
                                                     RequestHead{"GET", "https", "o.test", "/", {}, true});
    net::TlsStreamAdapter client(client_stream_channel(stream, "GET", io.get_executor()));
    http1::Http1Response response;
    response.headers.insert("Content-Type", "text/plain");
    response.headers.insert("Content-Length", "5");
    response.set_cookies = {"a=1"};
    response.body = http1::Bytes{'h', 'e', 'l', 'l', 'o'};
    const auto context = http1::helper::ForwardRuleContext::with_rate_limits_and_body_policy(
        fc::RateLimitStoreConfig{}, http1::helper::BodyPolicy{100, 100, false});
    const auto written = run(io, http1::helper::forward_response_with_context(client, response, context));
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(testing::describe_sent(stream->sent),
              (std::vector<std::string>{
                  "HEAD 200 end=0 [content-type: text/plain] [content-length: 5] [set-cookie: a=1]",
                  "DATA 'hello' end=1"}));
}

TEST(UpstreamStreamChannel, ACancelledWaitForAPartLeavesItForTheNextRead) {
    asio::io_context io;
    auto connection = std::make_shared<FakeClientConnection>(io.get_executor());
    net::TlsStreamAdapter upstream(upstream_stream_channel(connection, "https", io.get_executor()));
    auto* const channel = message::message_channel_of(upstream);
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(run(io, http1::helper::detail::send_request_head(*channel, parts_get_request("GET"))));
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
