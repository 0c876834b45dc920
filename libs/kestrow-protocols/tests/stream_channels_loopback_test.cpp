#include "http1_test_support.hpp"

#include "kestrow/net/tls_stream_adapter.hpp"
#include "kestrow/protocols/engines/http1/parser.hpp"
#include "kestrow/protocols/engines/http1/read_buffer.hpp"
#include "kestrow/protocols/engines/http2/h2_session.hpp"
#include "kestrow/protocols/engines/http2/stream_channels.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Both stream channels over the real HTTP/2 sessions, on a loopback connection: an HTTP/1.1 request
// written into an upstream stream channel reaches the server side, which answers it in HTTP/1.1
// through a client stream channel.
namespace kestrow::protocols::http2 {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using LoopbackStrand = asio::strand<asio::any_io_executor>;

// The origin's stream, on its connection's strand: reads the body through a client stream channel
// and echoes it, chunked, with two cookies and a trailer, the way the request stage writes an answer.
asio::awaitable<void> answer_first_stream_in_http1(std::shared_ptr<ServerConnection> server) {
    auto accepted = co_await server->accept();
    if (!accepted || !*accepted)
        co_return;
    const std::shared_ptr<ServerStream> stream = *accepted;
    const auto request = http1_request_from(stream->request());
    net::AnyByteStream channel(client_stream_channel(stream, request.method, server->executor()));
    http1::ReadBuffer buffer;
    const auto length = request.content_length();
    // Awaited in separate statements: g++ 12 mishandles co_await inside a conditional expression.
    utils::Result<http1::Bytes> body = std::unexpected(utils::HttpError::Internal("no body read"));
    if (length)
        body = co_await http1::Http1Parser::parse_content_length_body(channel, buffer, *length, 1 << 20);
    else
        body = co_await http1::Http1Parser::parse_chunked_body(channel, buffer, 1 << 20);
    const std::string echoed = body ? std::string(body->begin(), body->end()) : body.error().to_string();
    std::string answer =
        "HTTP/1.1 201 Created\r\nConnection: keep-alive\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n";
    answer += "X-Host: " + std::string(request.get_header("host").value_or("")) + "\r\n";
    answer += "Transfer-Encoding: chunked\r\n\r\n";
    answer += fmt::format("{:x}\r\n{}\r\n0\r\nX-Echo: done\r\n\r\n", echoed.size(), echoed);
    co_await asio::async_write(channel, asio::buffer(answer), asio::use_awaitable);
    co_await stream->wait_closed();
}

asio::awaitable<void> serve_loopback_origin(tcp::socket socket) {
    auto server = co_await ServerConnection::handshake(net::AnyByteStream(std::move(socket)));
    if (!server)
        co_return;
    co_await asio::co_spawn((*server)->executor(), answer_first_stream_in_http1(*server),
                            asio::use_awaitable);
    (*server)->close();
}

// The proxy's side, on the upstream connection's strand: an HTTP/1.1 request written into an upstream
// stream channel, the answer read back with the HTTP/1 parser.
asio::awaitable<utils::Result<http1::ParsedResponse>> ask_in_http1(
    std::shared_ptr<ClientConnection> connection, LoopbackStrand strand) {
    net::AnyByteStream channel(upstream_stream_channel(connection, "http", strand));
    const std::string request =
        "POST /echo HTTP/1.1\r\nHost: loop.test\r\nContent-Length: 11\r\nConnection: keep-alive\r\n\r\nhello "
        "world";
    co_await asio::async_write(channel, asio::buffer(request), asio::use_awaitable);
    http1::ReadBuffer buffer;
    co_return co_await http1::Http1Parser::parse_response_with_timing(
        channel, buffer, std::chrono::steady_clock::now(), "POST");
}

asio::awaitable<utils::Result<http1::ParsedResponse>> ask_loopback_origin(tcp::socket socket,
                                                                          LoopbackStrand strand) {
    auto connection = co_await ClientConnection::handshake(net::AnyByteStream(std::move(socket)), strand);
    if (!connection)
        co_return std::unexpected(std::move(connection.error()));
    auto parsed = co_await asio::co_spawn(strand, ask_in_http1(*connection, strand), asio::use_awaitable);
    (*connection)->close();
    co_return parsed;
}

TEST(StreamChannelsLoopback, AnHttp1RequestCrossesRealHttp2AndBack) {
    asio::io_context io;
    auto pair = http1::testing::make_socket_pair(io);
    const LoopbackStrand client_strand(io.get_executor());
    asio::co_spawn(io, serve_loopback_origin(std::move(pair.server)), asio::detached);
    const auto parsed = http1::testing::run(io, ask_loopback_origin(std::move(pair.client), client_strand));
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_EQ(parsed->response.status, 201);
    EXPECT_EQ(parsed->response.set_cookies, (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(parsed->response.get_header("x-host"), std::optional<std::string_view>("loop.test"));
    EXPECT_FALSE(parsed->response.get_header("connection"));
    ASSERT_TRUE(parsed->response.body);
    EXPECT_EQ(http1::testing::text_of(*parsed->response.body), "hello world");
}

// Large bodies both ways, through flow control: the origin reads a chunked upload of `upload` bytes
// and answers with `download` bytes under a Content-Length.
asio::awaitable<void> answer_large_stream_in_http1(std::shared_ptr<ServerConnection> server,
                                                   std::size_t download) {
    auto accepted = co_await server->accept();
    if (!accepted || !*accepted)
        co_return;
    const std::shared_ptr<ServerStream> stream = *accepted;
    const auto request = http1_request_from(stream->request());
    net::AnyByteStream channel(client_stream_channel(stream, request.method, server->executor()));
    http1::ReadBuffer buffer;
    auto body = co_await http1::Http1Parser::parse_chunked_body(channel, buffer, 64 << 20);
    std::uint64_t sum = 0;
    if (body)
        for (const auto byte : *body)
            sum += byte;
    std::string answer = fmt::format("HTTP/1.1 200 OK\r\nX-Upload: {} {}\r\nContent-Length: {}\r\n\r\n",
                                     body ? body->size() : 0, sum, download);
    answer.resize(answer.size() + download);
    for (std::size_t i = 0; i < download; ++i)
        answer[answer.size() - download + i] = static_cast<char>('a' + i % 26);
    co_await asio::async_write(channel, asio::buffer(answer), asio::use_awaitable);
    co_await stream->wait_closed();
}

asio::awaitable<void> serve_large_loopback_origin(tcp::socket socket, std::size_t download) {
    auto server = co_await ServerConnection::handshake(net::AnyByteStream(std::move(socket)));
    if (!server)
        co_return;
    co_await asio::co_spawn((*server)->executor(), answer_large_stream_in_http1(*server, download),
                            asio::use_awaitable);
    (*server)->close();
}

asio::awaitable<utils::Result<http1::ParsedResponse>> upload_in_http1(
    std::shared_ptr<ClientConnection> connection, LoopbackStrand strand, std::size_t upload) {
    net::AnyByteStream channel(upstream_stream_channel(connection, "http", strand));
    const std::string head = "PUT /big HTTP/1.1\r\nHost: loop.test\r\nTransfer-Encoding: chunked\r\n\r\n";
    co_await asio::async_write(channel, asio::buffer(head), asio::use_awaitable);
    std::string piece(32 * 1024, '\0');
    for (std::size_t sent = 0; sent < upload; sent += piece.size()) {
        for (std::size_t i = 0; i < piece.size(); ++i)
            piece[i] = static_cast<char>((sent + i) % 251);
        const std::string framed = fmt::format("{:x}\r\n", piece.size()) + piece + "\r\n";
        co_await asio::async_write(channel, asio::buffer(framed), asio::use_awaitable);
    }
    const std::string last = "0\r\n\r\n";
    co_await asio::async_write(channel, asio::buffer(last), asio::use_awaitable);
    http1::ReadBuffer buffer;
    co_return co_await http1::Http1Parser::parse_response_with_timing(
        channel, buffer, std::chrono::steady_clock::now(), "PUT");
}

asio::awaitable<utils::Result<http1::ParsedResponse>> upload_to_loopback_origin(tcp::socket socket,
                                                                                LoopbackStrand strand,
                                                                                std::size_t upload) {
    auto connection = co_await ClientConnection::handshake(net::AnyByteStream(std::move(socket)), strand);
    if (!connection)
        co_return std::unexpected(std::move(connection.error()));
    auto parsed =
        co_await asio::co_spawn(strand, upload_in_http1(*connection, strand, upload), asio::use_awaitable);
    (*connection)->close();
    co_return parsed;
}

TEST(StreamChannelsLoopback, LargeBodiesCrossWholeBothWays) {
    constexpr std::size_t upload = 4 * 1024 * 1024;
    constexpr std::size_t download = 3 * 1024 * 1024 + 5;
    asio::io_context io;
    auto pair = http1::testing::make_socket_pair(io);
    const LoopbackStrand client_strand(io.get_executor());
    asio::co_spawn(io, serve_large_loopback_origin(std::move(pair.server), download), asio::detached);
    const auto parsed =
        http1::testing::run(io, upload_to_loopback_origin(std::move(pair.client), client_strand, upload));
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < upload; ++i)
        sum += i % 251;
    EXPECT_EQ(parsed->response.get_header("x-upload"),
              std::optional<std::string_view>(fmt::format("{} {}", upload, sum)));
    ASSERT_TRUE(parsed->response.body);
    ASSERT_EQ(parsed->response.body->size(), download);
    bool intact = true;
    for (std::size_t i = 0; i < download && intact; ++i)
        intact = (*parsed->response.body)[i] == static_cast<std::uint8_t>('a' + i % 26);
    EXPECT_TRUE(intact);
}

}  // namespace
}  // namespace kestrow::protocols::http2
