#include "h2_fake_streams.hpp"
#include "http1_test_support.hpp"

#include "kestrow/net/peer_watch.hpp"
#include "kestrow/net/tls_stream_adapter.hpp"
#include "kestrow/protocols/engines/http1/parser.hpp"
#include "kestrow/protocols/engines/http1/read_buffer.hpp"
#include "kestrow/protocols/engines/http2/stream_channels.hpp"
#include "kestrow/utils/http_error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::protocols::http2 {
namespace {

namespace asio = boost::asio;
using http1::testing::run;
using testing::describe_fields;
using testing::describe_sent;
using testing::FakeClientConnection;
using testing::FakeServerStream;
using testing::PeerEnd;
using testing::PeerReset;
using testing::SentData;
using testing::SentEvent;
using testing::SentTrailers;

RequestHead get_request(std::string method = "GET", bool end_stream = true, HeaderList headers = {}) {
    RequestHead head;
    head.method = std::move(method);
    head.scheme = "https";
    head.authority = "example.test";
    head.path = "/";
    head.headers = std::move(headers);
    head.end_stream = end_stream;
    return head;
}

// A list of one piece, made outside a coroutine: g++ 12 cannot build an initializer list in one.
std::vector<std::string> one_piece(std::string text) {
    std::vector<std::string> pieces;
    pieces.push_back(std::move(text));
    return pieces;
}

// Writes each piece in its own write.
asio::awaitable<boost::system::error_code> write_pieces(net::AnyByteStream& stream,
                                                        std::vector<std::string> pieces) {
    for (const auto& piece : pieces) {
        auto [error, written] =
            co_await asio::async_write(stream, asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
        if (error)
            co_return error;
    }
    co_return boost::system::error_code();
}

struct ReadAll {
    std::string text;
    boost::system::error_code end;
};

asio::awaitable<ReadAll> read_all(net::AnyByteStream& stream) {
    ReadAll out;
    std::array<char, 7> block{};  // small, so that pieces are taken in several reads
    for (;;) {
        auto [error, count] =
            co_await stream.async_read_some(asio::buffer(block), asio::as_tuple(asio::use_awaitable));
        out.text.append(block.data(), count);
        if (error) {
            out.end = error;
            co_return out;
        }
    }
}

struct ClientCase {
    std::string name;
    std::string method;
    std::vector<std::string> writes;
    bool shutdown_after = false;
    std::vector<std::string> sent;

    friend void PrintTo(const ClientCase& value, std::ostream* out) { *out << value.name; }
};

class ClientChannelResponses : public ::testing::TestWithParam<ClientCase> {};

TEST_P(ClientChannelResponses, ReachTheStreamAsHttp2) {
    const auto& param = GetParam();
    asio::io_context io;
    auto stream = std::make_shared<FakeServerStream>(io.get_executor(), get_request(param.method));
    net::AnyByteStream adapter(client_stream_channel(stream, param.method, io.get_executor()));
    const auto error = run(io,
                           [](net::AnyByteStream& channel, std::vector<std::string> writes,
                              bool shutdown_after) -> asio::awaitable<boost::system::error_code> {
                               auto written = co_await write_pieces(channel, std::move(writes));
                               if (!written && shutdown_after)
                                   written = co_await channel.shutdown();
                               co_return written;
                           }(adapter, param.writes, param.shutdown_after));
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(describe_sent(stream->sent), param.sent);
    EXPECT_FALSE(stream->reset_code);
}

INSTANTIATE_TEST_SUITE_P(
    Responses, ClientChannelResponses,
    ::testing::Values(
        ClientCase{"ContentLength",
                   "GET",
                   {"HTTP/1.1 200 OK\r\nContent-Le",
                    "ngth: 5\r\nConnection: keep-alive\r\nContent-Type: text/plain\r\n\r\nhel", "lo"},
                   false,
                   {"HEAD 200 end=0 [content-length: 5] [content-type: text/plain]", "DATA 'hel' end=0",
                    "DATA 'lo' end=1"}},
        ClientCase{
            "ChunkedWithTrailers",
            "GET",
            {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n5\r\nhello\r\n6\r\n wo",
             "rld\r\n0\r\nX-Sum: 42\r\n\r\n"},
            false,
            {"HEAD 200 end=0 [trailer: X-Sum]", "DATA 'hello' end=0", "DATA ' wo' end=0", "DATA 'rld' end=0",
             "TRAILERS [x-sum: 42]"}},
        ClientCase{"ChunkedWithoutTrailers",
                   "GET",
                   {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
                   false,
                   {"HEAD 200 end=0", "DATA 'abc' end=1"}},
        ClientCase{"HeadAnswer",
                   "HEAD",
                   {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Type: text/html\r\n\r\n"},
                   false,
                   {"HEAD 200 end=1 [content-length: 1000] [content-type: text/html]"}},
        ClientCase{"NoContent",
                   "GET",
                   {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"},
                   false,
                   {"HEAD 204 end=1"}},
        ClientCase{"NotModified",
                   "GET",
                   {"HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n"},
                   false,
                   {"HEAD 304 end=1 [etag: \"x\"]"}},
        ClientCase{"InterimContinue",
                   "GET",
                   {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
                   false,
                   {"HEAD 100 end=0", "HEAD 200 end=0 [content-length: 2]", "DATA 'ok' end=1"}},
        ClientCase{
            "SeveralSetCookies",
            "GET",
            {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nContent-Length: 0\r\nSet-Cookie: b=2, c=3\r\n"
             "Set-Cookie: d=4\r\n\r\n"},
            false,
            {"HEAD 200 end=1 [content-length: 0] [set-cookie: a=1; Path=/] [set-cookie: b=2, c=3] "
             "[set-cookie: d=4]"}},
        ClientCase{"FramedByShutdown",
                   "GET",
                   {"HTTP/1.1 200 OK\r\nConnection: close\r\nKeep-Alive: timeout=5\r\n\r\nabc", "def"},
                   true,
                   {"HEAD 200 end=0", "DATA 'abc' end=0", "DATA 'def' end=0", "DATA '' end=1"}}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(ClientStreamChannel, ShutdownBeforeTheResponseEndsResetsTheStream) {
    asio::io_context io;
    auto stream = std::make_shared<FakeServerStream>(io.get_executor(), get_request());
    net::AnyByteStream adapter(client_stream_channel(stream, "GET", io.get_executor()));
    run(io, [](net::AnyByteStream& channel) -> asio::awaitable<bool> {
        (void)co_await write_pieces(channel, one_piece("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"));
        (void)co_await channel.shutdown();
        co_return true;
    }(adapter));
    EXPECT_TRUE(stream->reset_code);
}

// Ended before any byte of an answer (a rule's network error): the stream is reset without blaming
// anyone; an answer broken off half-way is an internal error.
TEST(ClientStreamChannel, ShutdownWithoutAnAnswerResetsWithNoError) {
    asio::io_context io;
    auto silent = std::make_shared<FakeServerStream>(io.get_executor(), get_request());
    net::AnyByteStream adapter(client_stream_channel(silent, "GET", io.get_executor()));
    run(io, [](net::AnyByteStream& channel) -> asio::awaitable<bool> {
        (void)co_await channel.shutdown();
        co_return true;
    }(adapter));
    EXPECT_EQ(silent->reset_code, std::optional<std::uint32_t>(0));

    io.restart();
    auto broken = std::make_shared<FakeServerStream>(io.get_executor(), get_request());
    net::AnyByteStream half(client_stream_channel(broken, "GET", io.get_executor()));
    run(io, [](net::AnyByteStream& channel) -> asio::awaitable<bool> {
        (void)co_await write_pieces(channel, one_piece("HTTP/1.1 200 OK\r\nContent-"));
        (void)co_await channel.shutdown();
        co_return true;
    }(half));
    EXPECT_EQ(broken->reset_code, std::optional<std::uint32_t>(2));
}

// The answer went out whole while the client was still uploading: the rest of the upload is
// declined (RST_STREAM NO_ERROR once the answer is out), the stream is not reset as failed.
TEST(ClientStreamChannel, ShutdownAfterAWholeAnswerStopsReadingTheUpload) {
    asio::io_context io;
    auto stream = std::make_shared<FakeServerStream>(io.get_executor(), get_request("POST", false));
    net::AnyByteStream adapter(client_stream_channel(stream, "POST", io.get_executor()));
    run(io, [](net::AnyByteStream& channel) -> asio::awaitable<bool> {
        (void)co_await write_pieces(
            channel, one_piece("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 2\r\n\r\nno"));
        (void)co_await channel.shutdown();
        co_return true;
    }(adapter));
    EXPECT_TRUE(stream->stopped_reading);
    EXPECT_FALSE(stream->reset_code);
    EXPECT_EQ(describe_sent(stream->sent),
              (std::vector<std::string>{"HEAD 413 end=0 [content-length: 2]", "DATA 'no' end=1"}));
}

TEST(StreamChannels, ADroppedChannelDoesNotLeaveItsStreamOpen) {
    asio::io_context io;
    // A response half written when the channel goes away: the client is not kept waiting.
    auto client = std::make_shared<FakeServerStream>(io.get_executor(), get_request());
    {
        net::AnyByteStream adapter(client_stream_channel(client, "GET", io.get_executor()));
        ASSERT_FALSE(
            run(io, write_pieces(adapter, one_piece("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"))));
    }
    io.restart();
    while (io.poll() != 0) {
    }
    EXPECT_TRUE(client->reset_code);

    // A response nobody reads to its end: the origin may stop sending it.
    auto connection = std::make_shared<FakeClientConnection>(io.get_executor());
    {
        net::AnyByteStream adapter(upstream_stream_channel(connection, "https", io.get_executor()));
        ASSERT_FALSE(run(io, write_pieces(adapter, one_piece("GET / HTTP/1.1\r\nHost: o.test\r\n\r\n"))));
    }
    io.restart();
    while (io.poll() != 0) {
    }
    ASSERT_EQ(connection->opened.size(), 1u);
    EXPECT_TRUE(connection->opened.front()->reset_code);

    // A response sent whole leaves its stream alone.
    auto finished = std::make_shared<FakeServerStream>(io.get_executor(), get_request());
    {
        net::AnyByteStream adapter(client_stream_channel(finished, "GET", io.get_executor()));
        ASSERT_FALSE(run(io, write_pieces(adapter, one_piece("HTTP/1.1 204 No Content\r\n\r\n"))));
    }
    io.restart();
    while (io.poll() != 0) {
    }
    EXPECT_FALSE(finished->reset_code);
}

TEST(ClientStreamChannel, ReadsTheRequestBodyInItsFraming) {
    asio::io_context io;
    // No content-length: the body is read chunked, the client's trailers after the last chunk.
    auto chunked = std::make_shared<FakeServerStream>(io.get_executor(), get_request("POST", false));
    chunked->peer_sends(std::string("hello"));
    chunked->peer_sends(std::string(" world!"));
    chunked->peer_sends(PeerEnd{{{"x-check", "1"}}});
    net::AnyByteStream chunked_channel(client_stream_channel(chunked, "POST", io.get_executor()));
    const auto chunked_read = run(io, read_all(chunked_channel));
    EXPECT_EQ(chunked_read.text, "5\r\nhello\r\n7\r\n world!\r\n0\r\nx-check: 1\r\n\r\n");
    EXPECT_EQ(chunked_read.end, asio::error::eof);

    // A content-length: the bytes as they are.
    auto sized = std::make_shared<FakeServerStream>(io.get_executor(),
                                                    get_request("PUT", false, {{"content-length", "5"}}));
    sized->peer_sends(std::string("hel"));
    sized->peer_sends(std::string("lo"));
    sized->peer_sends(PeerEnd{});
    net::AnyByteStream sized_channel(client_stream_channel(sized, "PUT", io.get_executor()));
    const auto sized_read = run(io, read_all(sized_channel));
    EXPECT_EQ(sized_read.text, "hello");
    EXPECT_EQ(sized_read.end, asio::error::eof);

    // The head ended the stream: nothing to read.
    auto empty = std::make_shared<FakeServerStream>(io.get_executor(), get_request());
    net::AnyByteStream empty_channel(client_stream_channel(empty, "GET", io.get_executor()));
    const auto empty_read = run(io, read_all(empty_channel));
    EXPECT_EQ(empty_read.text, "");
    EXPECT_EQ(empty_read.end, asio::error::eof);
}

TEST(ClientStreamChannel, AClientResetReachesAPendingReadAndTheWatch) {
    asio::io_context io;
    auto stream = std::make_shared<FakeServerStream>(io.get_executor(), get_request("POST", false));
    net::AnyByteStream adapter(client_stream_channel(stream, "POST", io.get_executor()));
    EXPECT_FALSE(net::idle_connection_has_spoken(adapter));
    asio::co_spawn(
        io,
        [](std::shared_ptr<FakeServerStream> client) -> asio::awaitable<void> {
            client->peer_sends(std::string("part"));
            client->peer_sends(PeerReset{});
            co_return;
        }(stream),
        asio::detached);
    const auto read = run(io, read_all(adapter));
    EXPECT_EQ(read.text, "4\r\npart\r\n");
    EXPECT_EQ(read.end, asio::error::connection_reset);
    EXPECT_TRUE(utils::HttpError::from_io(read.end).is_peer_disconnect());
    EXPECT_TRUE(net::idle_connection_has_spoken(adapter));
}

TEST(ClientStreamChannel, TheWatchEndsWorkWhenTheClientResets) {
    asio::io_context io;
    auto stream = std::make_shared<FakeServerStream>(io.get_executor(), get_request());
    net::AnyByteStream adapter(client_stream_channel(stream, "GET", io.get_executor()));
    const auto outcome =
        run(io,
            [](net::AnyByteStream& channel,
               std::shared_ptr<FakeServerStream> client) -> asio::awaitable<std::optional<int>> {
                auto never = []() -> asio::awaitable<int> {
                    asio::steady_timer forever(co_await asio::this_coro::executor,
                                               asio::steady_timer::time_point::max());
                    co_await forever.async_wait(asio::use_awaitable);
                    co_return 1;
                };
                asio::co_spawn(
                    co_await asio::this_coro::executor,
                    [](std::shared_ptr<FakeServerStream> leaving) -> asio::awaitable<void> {
                        leaving->peer_reset();
                        co_return;
                    }(client),
                    asio::detached);
                co_return co_await net::unless_peer_gone(never(), channel);
            }(adapter, stream));
    EXPECT_FALSE(outcome.has_value());
}

TEST(ClientStreamChannel, TheWatchOutlastsACompleteResponse) {
    asio::io_context io;
    auto stream = std::make_shared<FakeServerStream>(io.get_executor(), get_request());
    net::AnyByteStream adapter(client_stream_channel(stream, "GET", io.get_executor()));
    // The response ends the stream; the watch raced against its write does not call the client gone.
    const auto outcome = run(io, [](net::AnyByteStream& channel) -> asio::awaitable<std::optional<bool>> {
        auto respond = [](net::AnyByteStream& answered) -> asio::awaitable<bool> {
            const auto error =
                co_await write_pieces(answered, one_piece("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
            co_return !error;
        };
        co_return co_await net::unless_peer_gone(respond(channel), channel);
    }(adapter));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(*outcome);
    EXPECT_TRUE(stream->closed());
    EXPECT_FALSE(net::idle_connection_has_spoken(adapter));
}

TEST(ClientStreamChannel, AWriteWaitsWhileTheStreamCannotTakeMore) {
    asio::io_context io;
    auto stream = std::make_shared<FakeServerStream>(io.get_executor(), get_request());
    net::AnyByteStream adapter(client_stream_channel(stream, "GET", io.get_executor()));
    stream->block_sends = true;
    bool written = false;
    asio::co_spawn(
        io,
        [](net::AnyByteStream& channel, bool& done) -> asio::awaitable<void> {
            const auto error =
                co_await write_pieces(channel, one_piece("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody"));
            done = !error;
        }(adapter, written),
        asio::detached);
    // Everything that can run has run: the body is still waiting for the stream.
    while (io.poll() != 0) {
    }
    EXPECT_FALSE(written);
    ASSERT_EQ(describe_sent(stream->sent), std::vector<std::string>{"HEAD 200 end=0 [content-length: 4]"});
    stream->release_sends();
    io.restart();
    while (io.poll() != 0) {
    }
    EXPECT_TRUE(written);
    EXPECT_EQ(describe_sent(stream->sent).back(), "DATA 'body' end=1");
}

// Something that has already happened, raced against a channel operation that cannot finish.
asio::awaitable<void> already_over() {
    co_return;
}

TEST(ClientStreamChannel, PendingOperationsGiveWayWhenCancelled) {
    asio::io_context io;
    auto stream = std::make_shared<FakeServerStream>(io.get_executor(), get_request("POST", false));
    net::AnyByteStream adapter(client_stream_channel(stream, "POST", io.get_executor()));
    stream->block_sends = true;
    const auto raced = run(io, [](net::AnyByteStream& channel) -> asio::awaitable<int> {
        // A read waits for a body that does not come, a write for a stream that takes nothing.
        auto reading = [](net::AnyByteStream& from) -> asio::awaitable<int> {
            std::array<char, 8> block{};
            co_await from.async_read_some(asio::buffer(block), asio::use_awaitable);
            co_return 1;
        };
        auto writing = [](net::AnyByteStream& to) -> asio::awaitable<int> {
            co_await write_pieces(to, one_piece("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
            co_return 1;
        };
        int finished = 0;
        if (co_await net::unless_peer_gone(reading(channel), already_over()))
            ++finished;
        if (co_await net::unless_peer_gone(writing(channel), already_over()))
            ++finished;
        co_return finished;
    }(adapter));
    EXPECT_EQ(raced, 0);
    // The head that was taken before the cancellation is still on its way.
    stream->release_sends();
    io.restart();
    while (io.poll() != 0) {
    }
    EXPECT_EQ(describe_sent(stream->sent),
              (std::vector<std::string>{"HEAD 200 end=0 [content-length: 2]", "DATA 'ok' end=1"}));
}

TEST(UpstreamStreamChannel, SendsTheRequestAndReadsAChunkedResponse) {
    asio::io_context io;
    auto connection = std::make_shared<FakeClientConnection>(io.get_executor());
    net::AnyByteStream adapter(upstream_stream_channel(connection, "https", io.get_executor()));
    const auto error = run(
        io,
        write_pieces(adapter, std::vector<std::string>{
                                  "POST http://origin.test:8443/p?q=1 HTTP/1.1\r\nHost: origin.test:8443\r\n",
                                  "Content-Length: 3\r\nConnection: keep-alive\r\nTE: trailers\r\n"
                                  "Cookie: a=1; b=2\r\n\r\nab",
                                  "c"}));
    ASSERT_FALSE(error) << error.message();
    ASSERT_EQ(connection->opened.size(), 1u);
    auto upstream = connection->opened.front();
    EXPECT_EQ(upstream->request.method, "POST");
    EXPECT_EQ(upstream->request.scheme, "https");
    EXPECT_EQ(upstream->request.authority, "origin.test:8443");
    EXPECT_EQ(upstream->request.path, "/p?q=1");
    EXPECT_FALSE(upstream->request.end_stream);
    EXPECT_EQ(describe_fields(upstream->request.headers),
              " [content-length: 3] [te: trailers] [cookie: a=1; b=2]");
    EXPECT_EQ(describe_sent(upstream->sent), (std::vector<std::string>{"DATA 'ab' end=0", "DATA 'c' end=1"}));

    upstream->peer_answers(ResponseHead{103, {{"link", "</a.css>"}}, false});
    upstream->peer_answers(ResponseHead{
        200, {{"content-type", "text/plain"}, {"set-cookie", "s=1"}, {"set-cookie", "t=2"}}, false});
    upstream->peer_sends(std::string("hi"));
    upstream->peer_sends(std::string(" there"));
    upstream->peer_sends(PeerEnd{{{"x-sum", "9"}}});
    const auto read = run(io, read_all(adapter));
    EXPECT_EQ(
        read.text,
        "HTTP/1.1 103 Early Hints\r\nlink: </a.css>\r\n\r\n"
        "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ntransfer-encoding: chunked\r\nSet-Cookie: s=1\r\n"
        "Set-Cookie: t=2\r\n\r\n2\r\nhi\r\n6\r\n there\r\n0\r\nx-sum: 9\r\n\r\n");
    EXPECT_EQ(read.end, asio::error::eof);
    EXPECT_TRUE(net::idle_connection_has_spoken(adapter));
}

struct UpstreamCase {
    std::string name;
    std::string request;
    ResponseHead head;
    std::vector<std::string> body;
    std::string expected;

    friend void PrintTo(const UpstreamCase& value, std::ostream* out) { *out << value.name; }
};

class UpstreamChannelResponses : public ::testing::TestWithParam<UpstreamCase> {};

TEST_P(UpstreamChannelResponses, ReadBackAsHttp1) {
    const auto& param = GetParam();
    asio::io_context io;
    auto connection = std::make_shared<FakeClientConnection>(io.get_executor());
    net::AnyByteStream adapter(upstream_stream_channel(connection, "https", io.get_executor()));
    ASSERT_FALSE(run(io, write_pieces(adapter, std::vector<std::string>{param.request})));
    ASSERT_EQ(connection->opened.size(), 1u);
    auto upstream = connection->opened.front();
    EXPECT_TRUE(upstream->request.end_stream);
    EXPECT_TRUE(upstream->sent.empty());
    upstream->peer_answers(param.head);
    for (const auto& piece : param.body)
        upstream->peer_sends(piece);
    if (!param.head.end_stream)
        upstream->peer_sends(PeerEnd{});
    const auto read = run(io, read_all(adapter));
    EXPECT_EQ(read.text, param.expected);
    EXPECT_EQ(read.end, asio::error::eof);
}

INSTANTIATE_TEST_SUITE_P(
    Responses, UpstreamChannelResponses,
    ::testing::Values(UpstreamCase{"ContentLength",
                                   "GET / HTTP/1.1\r\nHost: o.test\r\n\r\n",
                                   ResponseHead{200, {{"content-length", "5"}}, false},
                                   {"hel", "lo"},
                                   "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello"},
                      UpstreamCase{"HeadAnswer",
                                   "HEAD /x HTTP/1.1\r\nHost: o.test\r\n\r\n",
                                   ResponseHead{200, {{"content-length", "100"}}, true},
                                   {},
                                   "HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n"},
                      UpstreamCase{"NoContent",
                                   "DELETE /x HTTP/1.1\r\nHost: o.test\r\n\r\n",
                                   ResponseHead{204, {}, true},
                                   {},
                                   "HTTP/1.1 204 No Content\r\n\r\n"},
                      UpstreamCase{"EmptyBodyEndsWithTheHead",
                                   "GET / HTTP/1.1\r\nHost: o.test\r\n\r\n",
                                   ResponseHead{404, {{"x-a", "1"}}, true},
                                   {},
                                   "HTTP/1.1 404 Not Found\r\nx-a: 1\r\ncontent-length: 0\r\n\r\n"}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(UpstreamStreamChannel, TheHttp1ParserReadsWhatItGives) {
    asio::io_context io;
    auto connection = std::make_shared<FakeClientConnection>(io.get_executor());
    net::AnyByteStream adapter(upstream_stream_channel(connection, "https", io.get_executor()));
    ASSERT_FALSE(run(io, write_pieces(adapter, one_piece("GET / HTTP/1.1\r\nHost: o.test\r\n\r\n"))));
    auto upstream = connection->opened.front();
    upstream->peer_answers(ResponseHead{100, {}, false});
    upstream->peer_answers(
        ResponseHead{200, {{"set-cookie", "a=1"}, {"set-cookie", "b=2"}, {"x-n", "1"}}, false});
    upstream->peer_sends(std::string("hello "));
    upstream->peer_sends(std::string("world"));
    upstream->peer_sends(PeerEnd{{{"x-t", "1"}}});
    http1::ReadBuffer buffer;
    const auto parsed = run(io, http1::Http1Parser::parse_response_with_timing(
                                    adapter, buffer, std::chrono::steady_clock::now(), "GET"));
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_EQ(parsed->response.status, 200);
    EXPECT_EQ(parsed->response.set_cookies, (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(parsed->response.get_header("x-n"), std::optional<std::string_view>("1"));
    ASSERT_TRUE(parsed->response.body);
    EXPECT_EQ(http1::testing::text_of(*parsed->response.body), "hello world");
    EXPECT_TRUE(buffer.empty());
}

TEST(UpstreamStreamChannel, AResetStreamFailsThePendingRead) {
    asio::io_context io;
    auto connection = std::make_shared<FakeClientConnection>(io.get_executor());
    net::AnyByteStream adapter(upstream_stream_channel(connection, "https", io.get_executor()));
    ASSERT_FALSE(
        run(io, write_pieces(adapter, std::vector<std::string>{"GET / HTTP/1.1\r\nHost: o.test\r\n\r\n"})));
    auto upstream = connection->opened.front();
    upstream->peer_answers(ResponseHead{200, {}, false});
    upstream->peer_sends(std::string("abc"));
    upstream->peer_sends(PeerReset{});
    const auto read = run(io, read_all(adapter));
    EXPECT_EQ(read.text, "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabc\r\n");
    // A failed exchange with the server, not a client that went away.
    ASSERT_TRUE(read.end);
    EXPECT_NE(read.end, asio::error::eof);
    EXPECT_FALSE(utils::HttpError::from_io(read.end).is_peer_disconnect());
    EXPECT_EQ(utils::HttpError::from_io(read.end).to_string(),
              "IO error: The server's HTTP/2 stream was reset or its connection failed");
}

// An origin may answer an upload it refuses before reading it, then reset the stream with NO_ERROR:
// the rest of the upload cannot be written, yet the answer is there to read.
TEST(UpstreamStreamChannel, AnAnswerBeforeTheWholeUploadStaysReadable) {
    asio::io_context io;
    auto connection = std::make_shared<FakeClientConnection>(io.get_executor());
    net::AnyByteStream adapter(upstream_stream_channel(connection, "https", io.get_executor()));
    ASSERT_FALSE(run(io, write_pieces(adapter, one_piece("POST / HTTP/1.1\r\nHost: o.test\r\n"
                                                         "Content-Length: 6\r\n\r\nabc"))));
    auto upstream = connection->opened.front();
    EXPECT_FALSE(adapter.channel()->answered_early());
    upstream->peer_answers(ResponseHead{413, {{"content-length", "0"}}, true});
    upstream->peer_sends(PeerReset{});
    EXPECT_TRUE(adapter.channel()->answered_early());
    EXPECT_TRUE(run(io, write_pieces(adapter, one_piece("def"))));
    const auto read = run(io, read_all(adapter));
    EXPECT_EQ(read.text, "HTTP/1.1 413 Content Too Large\r\ncontent-length: 0\r\n\r\n");
    EXPECT_EQ(read.end, asio::error::eof);
}

TEST(UpstreamStreamChannel, AConnectionThatCannotOpenAStreamFailsTheHeadWrite) {
    asio::io_context io;
    auto connection = std::make_shared<FakeClientConnection>(io.get_executor());
    connection->refuse = true;
    net::AnyByteStream adapter(upstream_stream_channel(connection, "https", io.get_executor()));
    const auto error =
        run(io, write_pieces(adapter, std::vector<std::string>{"GET / HTTP/1.1\r\nHost: o.test\r\n\r\n"}));
    ASSERT_TRUE(error);
    EXPECT_FALSE(utils::HttpError::from_io(error).is_peer_disconnect());
    const auto read = run(io, read_all(adapter));
    EXPECT_EQ(read.end, error);
}

TEST(UpstreamStreamChannel, AMalformedRequestIsRefused) {
    asio::io_context io;
    auto connection = std::make_shared<FakeClientConnection>(io.get_executor());
    net::AnyByteStream adapter(upstream_stream_channel(connection, "https", io.get_executor()));
    const auto error = run(
        io, write_pieces(adapter,
                         std::vector<std::string>{"GET / HTTP/1.1\r\nHost: o.test\r\nContent-Length: 1\r\n"
                                                  "Transfer-Encoding: chunked\r\n\r\n"}));
    EXPECT_EQ(error, asio::error::invalid_argument);
    EXPECT_TRUE(connection->opened.empty());
}

}  // namespace
}  // namespace kestrow::protocols::http2
