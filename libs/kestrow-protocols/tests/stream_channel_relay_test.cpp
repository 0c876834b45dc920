#include "h2_fake_streams.hpp"
#include "pipeline_test_support.hpp"

#include "kestrow/net/tls_stream_adapter.hpp"
#include "kestrow/protocols/engines/http2/stream_channels.hpp"
#include "kestrow/protocols/engines/pipeline/response_pipeline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// The request stage's own response relay, from an HTTP/1.1 origin on a loopback socket to a client
// stream seen through its channel: what the client gets is HTTP/2, and the watch on the client
// follows the stream.
namespace kestrow::protocols::http2 {
namespace {

namespace asio = boost::asio;
namespace fc = rules::forward_config;
using testing::FakeServerStream;
using testing::SentData;
using testing::SentTrailers;

struct RelayToStream {
    asio::io_context io;
    http1::testing::SocketPair upstream = http1::testing::make_socket_pair(io);
    http1::testing::TempDir dir;
    std::shared_ptr<http1::testing::RecordingHooks> hooks =
        std::make_shared<http1::testing::RecordingHooks>();
    std::shared_ptr<FakeServerStream> stream = std::make_shared<FakeServerStream>(
        io.get_executor(), RequestHead{"GET", "https", "o.test", "/", {}, true});
    net::AnyByteStream client{client_stream_channel(stream, "GET", io.get_executor())};

    void origin_sends(const std::string& bytes) {
        asio::co_spawn(io, http1::testing::send_pieces(upstream.server, {bytes}, false), asio::detached);
    }

    utils::Result<pipeline::ForwardResponseResult> relay() {
        auto context = pipeline::ForwardRuleContext::with_rate_limits_and_body_policy(
            fc::RateLimitStoreConfig{}, pipeline::BodyPolicy{0, 100, false});
        context.session_id = "SES1";
        pipeline::ResponseStreamOptions options;
        options.request_method = "GET";
        options.client_watch = &client;
        const std::shared_ptr<core::SessionHooks> shared = hooks;
        return http1::testing::run(io, pipeline::forward_response_streaming_inner(
                                           std::chrono::steady_clock::now(), client, upstream.client, context,
                                           dir.path(), shared, "SES1", options));
    }
};

TEST(StreamChannelRelay, AChunkedOriginAnswerReachesTheClientStreamAsHttp2) {
    RelayToStream relay;
    relay.origin_sends(
        "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"
        "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\nX-Sum: 7\r\n\r\n");
    const auto result = relay.relay();
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->response.set_cookies, (std::vector<std::string>{"a=1", "b=2"}));
    ASSERT_FALSE(relay.stream->sent.empty());
    const auto* head = std::get_if<ResponseHead>(&relay.stream->sent.front());
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->status, 200);
    EXPECT_FALSE(head->end_stream);
    EXPECT_EQ(testing::describe_fields(head->headers), " [set-cookie: a=1] [set-cookie: b=2]");
    std::string body;
    for (const auto& event : relay.stream->sent)
        if (const auto* data = std::get_if<SentData>(&event))
            body += data->bytes;
    EXPECT_EQ(body, "hello world");
    const auto* trailers = std::get_if<SentTrailers>(&relay.stream->sent.back());
    ASSERT_NE(trailers, nullptr);
    EXPECT_EQ(testing::describe_fields(trailers->fields), " [x-sum: 7]");
    EXPECT_TRUE(relay.stream->closed());
    EXPECT_FALSE(relay.stream->reset_code);
}

// An HTTP/1 answer's body reaches the client stream as its data, whatever its framing on the wire,
// and a body broken on the wire fails the relay as it fails the relay of bytes.
struct OriginBodyCase {
    std::string name;
    std::vector<std::string> origin_sends;
    // What the stream got: the head, the body's data, and how the stream ended (the end of the last
    // frame: pieces that arrive together go in one); or the error.
    std::string head;
    std::string body;
    std::string ending;
    std::string error;

    friend void PrintTo(const OriginBodyCase& value, std::ostream* out) { *out << value.name; }
};

class StreamChannelRelayBodies : public ::testing::TestWithParam<OriginBodyCase> {};

TEST_P(StreamChannelRelayBodies, ReachTheClientStreamAsTheirData) {
    const auto& param = GetParam();
    RelayToStream relay;
    asio::co_spawn(relay.io, http1::testing::send_pieces(relay.upstream.server, param.origin_sends, true),
                   asio::detached);
    const auto result = relay.relay();
    if (!param.error.empty()) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), param.error);
        return;
    }
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->body_bytes, param.body.size());
    const auto sent = testing::describe_sent(relay.stream->sent);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.front(), param.head);
    std::string body;
    for (const auto& event : relay.stream->sent)
        if (const auto* data = std::get_if<SentData>(&event))
            body += data->bytes;
    EXPECT_EQ(body, param.body);
    EXPECT_TRUE(sent.back().ends_with(param.ending)) << sent.back();
    EXPECT_TRUE(relay.stream->closed());
    EXPECT_FALSE(relay.stream->reset_code);
}

INSTANTIATE_TEST_SUITE_P(
    Framings, StreamChannelRelayBodies,
    ::testing::Values(
        OriginBodyCase{"DeclaredLengthInPieces",
                       {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhel", "lo ", "world"},
                       "HEAD 200 end=0 [content-length: 11]",
                       "hello world",
                       "world' end=1",
                       ""},
        OriginBodyCase{"ChunkedWithExtensionsAndTrailers",
                       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;a=b\r\nabc\r\n",
                        "2\r\nde\r\n0\r\nX-One: 1\r\nX-Two:  two \r\n\r\n"},
                       "HEAD 200 end=0",
                       "abcde",
                       "TRAILERS [x-one: 1] [x-two: two]",
                       ""},
        OriginBodyCase{"ChunkedWithoutTrailers",
                       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nab", "cd\r\n0\r\n\r\n"},
                       "HEAD 200 end=0",
                       "abcd",
                       "DATA '' end=1",
                       ""},
        OriginBodyCase{"UntilTheOriginCloses",
                       {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nfirst ", "second"},
                       "HEAD 200 end=0",
                       "first second",
                       "DATA '' end=1",
                       ""},
        OriginBodyCase{"BrokenChunkSize",
                       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n", "zz\r\n"},
                       "",
                       "",
                       "",
                       "Invalid HTTP response: Invalid chunk size 'zz': invalid digit found in string"},
        OriginBodyCase{"ClosedBeforeItsLength",
                       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "de"},
                       "",
                       "",
                       "",
                       "Connection failed: Connection closed before body complete"}),
    [](const auto& case_info) { return case_info.param.name; });

// A request body from an HTTP/2 client reaches an HTTP/1 origin in the framing its head declares:
// a chunk per piece with the trailers after the last, or the bytes as they came for a length.
struct ClientBodyCase {
    std::string name;
    HeaderList fields;
    std::vector<testing::PeerPiece> client_sends;
    std::string origin_gets;
    std::string error;

    friend void PrintTo(const ClientBodyCase& value, std::ostream* out) { *out << value.name; }
};

class StreamChannelRequestBodies : public ::testing::TestWithParam<ClientBodyCase> {};

TEST_P(StreamChannelRequestBodies, ReachAnHttp1OriginInTheirFraming) {
    const auto& param = GetParam();
    asio::io_context io;
    http1::testing::TempDir dir;
    auto upstream = http1::testing::make_socket_pair(io);
    auto stream = std::make_shared<FakeServerStream>(
        io.get_executor(), RequestHead{"POST", "https", "o.test", "/up", param.fields, false});
    net::AnyByteStream client(client_stream_channel(stream, "POST", io.get_executor()));
    for (const auto& piece : param.client_sends)
        stream->peer_sends(piece);
    std::string received;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> { received = co_await http1::testing::read_to_end(upstream.server); },
        asio::detached);

    const auto request = http1_request_from(stream->request());
    auto context = pipeline::ForwardRuleContext::with_rate_limits_and_body_policy(
        fc::RateLimitStoreConfig{}, pipeline::BodyPolicy{100, 100, false});
    http1::ReadBuffer client_buffer;
    const auto result =
        http1::testing::run(io, pipeline::forward_request_streaming_inner(
                                    client, upstream.client, request, client_buffer, context, dir.path()));
    if (!param.error.empty()) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), param.error);
        return;
    }
    ASSERT_TRUE(result) << result.error().to_string();
    upstream.client.shutdown(asio::ip::tcp::socket::shutdown_send);
    io.restart();
    io.run();
    const auto body_start = received.find("\r\n\r\n");
    ASSERT_NE(body_start, std::string::npos) << received;
    EXPECT_EQ(received.substr(body_start + 4), param.origin_gets);
}

INSTANTIATE_TEST_SUITE_P(
    Framings, StreamChannelRequestBodies,
    ::testing::Values(ClientBodyCase{"ChunkedWithTrailers",
                                     {{"content-type", "text/plain"}},
                                     {std::string("ab"), std::string(""), std::string("cde"),
                                      testing::PeerEnd{{{"x-sum", "5"}}}},
                                     "2\r\nab\r\n3\r\ncde\r\n0\r\nx-sum: 5\r\n\r\n",
                                     ""},
                      ClientBodyCase{"ChunkedEmpty", {}, {testing::PeerEnd{}}, "0\r\n\r\n", ""},
                      ClientBodyCase{"DeclaredLength",
                                     {{"content-length", "5"}},
                                     {std::string("ab"), std::string("cde"), testing::PeerEnd{}},
                                     "abcde",
                                     ""},
                      ClientBodyCase{"EndsBeforeItsLength",
                                     {{"content-length", "9"}},
                                     {std::string("abc"), testing::PeerEnd{}},
                                     "",
                                     "Connection failed: Connection closed before body complete"},
                      ClientBodyCase{
                          "ClientResetsWithinIt",
                          {},
                          {std::string("ab"), testing::PeerReset{}},
                          "",
                          "Connection failed: Failed to read chunk data: Connection reset by peer"}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(StreamChannelRelay, AClientThatResetsItsStreamEndsTheRelay) {
    RelayToStream relay;
    // The origin answers the head and a little of the body, then says nothing more; the client gives
    // up on the stream meanwhile.
    relay.origin_sends("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    asio::co_spawn(
        relay.io,
        [](std::shared_ptr<FakeServerStream> leaving) -> asio::awaitable<void> {
            asio::steady_timer later(co_await asio::this_coro::executor);
            // Until what the origin sent went out: the relay then waits for the server.
            while (leaving->sent.size() < 2) {
                later.expires_after(std::chrono::milliseconds(1));
                co_await later.async_wait(asio::use_awaitable);
            }
            leaving->peer_reset();
        }(relay.stream),
        asio::detached);
    const auto result = relay.relay();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), utils::HttpError::Kind::ClientGone);
}

}  // namespace
}  // namespace kestrow::protocols::http2
