#include "http1_test_support.hpp"

#include "kestrow/protocols/engines/http1/body_relay.hpp"
#include "kestrow/protocols/engines/http1/discard_sink.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kestrow::protocols::http1 {
namespace {

using testing::RecordingLimiter;
using testing::run;
using testing::ScriptedStream;
using testing::TempDir;
using testing::text_of;
namespace asio = boost::asio;

template <class T>
std::string relay_error_of(const utils::Result<T>& r) {
    return r ? std::string() : r.error().to_string();
}

std::string relay_buffered_text(const ReadBuffer& buffer) {
    return text_of(Bytes(buffer.data().begin(), buffer.data().end()));
}

// Appends everything the socket receives to `received` until it ends.
asio::awaitable<void> collect_until_end(asio::ip::tcp::socket& socket, std::string& received) {
    std::array<char, 4096> block{};
    for (;;) {
        auto [ec, n] =
            co_await socket.async_read_some(asio::buffer(block), asio::as_tuple(asio::use_awaitable));
        received.append(block.data(), n);
        if (ec)
            co_return;
    }
}

std::string relay_file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct RelayRow {
    const char* name;
    std::optional<std::uint64_t> length;
    bool chunked;
    std::string prebuffered;
    std::vector<std::string> pieces;
    std::string relayed;    // what the writer receives
    std::uint64_t count;    // the returned count: the body's data, framing not counted
    std::string left_over;  // buffer + unread stream after the body
};

TEST(StreamHttpBody, RelayTable) {
    const RelayRow rows[] = {
        {"length_zero_reads_nothing", 0, false, "abc", {"def"}, "", 0, "abcdef"},
        {"length_from_buffer_only",
         10,
         false,
         std::string(25, 'b'),
         {"zz"},
         std::string(10, 'b'),
         10,
         std::string(15, 'b') + "zz"},
        {"length_buffer_then_stream", 6, false, "ab", {"cd", "efNEXT"}, "abcdef", 6, "NEXT"},
        {"chunked_wins_over_length", 3, true, "", {"1\r\nx\r\n0\r\n\r\n"}, "1\r\nx\r\n0\r\n\r\n", 1, ""},
        {"one_chunk", std::nullopt, true, "", {"5\r\nhello\r\n0\r\n\r\n"}, "5\r\nhello\r\n0\r\n\r\n", 5, ""},
        {"extension_kept",
         std::nullopt,
         true,
         "",
         {"5;name=\"v\"\r\nhello\r\n0;last\r\n\r\n"},
         "5;name=\"v\"\r\nhello\r\n0;last\r\n\r\n",
         5,
         ""},
        {"upper_hex",
         std::nullopt,
         true,
         "",
         {"A\r\n0123456789\r\n0\r\n\r\n"},
         "A\r\n0123456789\r\n0\r\n\r\n",
         10,
         ""},
        {"trailers_relayed_not_counted",
         std::nullopt,
         true,
         "",
         {"1\r\na\r\n0\r\nT-1: x\r\nT-2: y\r\n\r\nNEXT"},
         "1\r\na\r\n0\r\nT-1: x\r\nT-2: y\r\n\r\n",
         1,
         "NEXT"},
        {"split_inside_size_and_crlf",
         std::nullopt,
         true,
         "1",
         {"0", "\r", "\n0123456789ab", "cdef\r", "\n0", "\r\n\r", "\n"},
         "10\r\n0123456789abcdef\r\n0\r\n\r\n",
         16,
         ""},
        {"until_end",
         std::nullopt,
         false,
         std::string(20000, 'u'),
         {"tail"},
         std::string(20000, 'u') + "tail",
         20004,
         ""},
    };
    for (const auto& row : rows) {
        asio::io_context io;
        ScriptedStream reader(io.get_executor(), row.pieces);
        ScriptedStream writer(io.get_executor(), {});
        RecordingLimiter limiter;
        ReadBuffer buffer;
        buffer.append(as_bytes(row.prebuffered));
        const auto r = run(
            io, stream_http_body(row.length, reader, writer, buffer, limiter, nullptr, nullptr, row.chunked));
        ASSERT_TRUE(r) << row.name << ": " << r.error().to_string();
        EXPECT_EQ(*r, row.count) << row.name;
        EXPECT_EQ(writer.written(), row.relayed) << row.name;
        EXPECT_EQ(relay_buffered_text(buffer) + reader.unread(), row.left_over) << row.name;
        EXPECT_EQ(limiter.calls.size(), writer.writes.size()) << row.name << ": one limiter call per piece";
    }
}

TEST(StreamHttpBody, UntilEndCutsBufferedBytesInto8192Pieces) {
    asio::io_context io;
    ScriptedStream reader(io.get_executor(), {});
    ScriptedStream writer(io.get_executor(), {});
    RecordingLimiter limiter;
    ReadBuffer buffer;
    buffer.append(as_bytes(std::string(20000, 'u')));
    ASSERT_TRUE(
        run(io, stream_http_body(std::nullopt, reader, writer, buffer, limiter, nullptr, nullptr, false)));
    EXPECT_EQ(limiter.calls, (std::vector<std::uint64_t>{8192, 8192, 3616}));
}

TEST(StreamHttpBody, ErrorTable) {
    struct Row {
        const char* name;
        std::optional<std::uint64_t> length;
        bool chunked;
        std::vector<std::string> pieces;
        boost::system::error_code final_error;
        const char* expected;
    };
    const Row rows[] = {
        {"length_cut", 10, false, {"abc"}, {}, "Connection failed: Connection closed before body complete"},
        {"length_reset",
         10,
         false,
         {"abc"},
         asio::error::connection_reset,
         "Connection failed: Failed to read body: Connection reset by peer"},
        {"until_end_reset",
         std::nullopt,
         false,
         {"abc"},
         asio::error::connection_reset,
         "Connection failed: Failed to read body: Connection reset by peer"},
        {"chunk_data_cut",
         std::nullopt,
         true,
         {"5\r\nab"},
         {},
         "Connection failed: Connection closed during chunked body"},
        {"chunk_closing_bytes_cut",
         std::nullopt,
         true,
         {"2\r\nab\r"},
         {},
         "Connection failed: Connection closed during chunked body"},
        {"chunk_data_reset",
         std::nullopt,
         true,
         {"5\r\nab"},
         asio::error::connection_reset,
         "Connection failed: Failed to read chunk data: Connection reset by peer"},
        {"blank_before_extension",
         std::nullopt,
         true,
         {"5 ;x\r\n"},
         {},
         "Invalid HTTP response: Invalid chunk size '5 ': invalid digit found in string"},
        {"seventeen_digits",
         std::nullopt,
         true,
         {"10000000000000000\r\n"},
         {},
         "Invalid HTTP response: Invalid chunk size '10000000000000000': number too large to fit in target "
         "type"},
        {"size_would_overflow_with_crlf",
         std::nullopt,
         true,
         {"FFFFFFFFFFFFFFFE\r\n"},
         {},
         "Invalid HTTP response: Invalid chunk size 'FFFFFFFFFFFFFFFE': number too large to fit in target "
         "type"},
        {"empty_size",
         std::nullopt,
         true,
         {"\r\n"},
         {},
         "Invalid HTTP response: Invalid chunk size '': cannot parse integer from empty string"},
        {"size_line_too_long",
         std::nullopt,
         true,
         {std::string(9000, '1')},
         {},
         "Invalid HTTP response: Chunk size line exceeds maximum size"},
        {"trailer_cut",
         std::nullopt,
         true,
         {"0\r\nT: 1\r\n"},
         {},
         "Invalid HTTP response: Connection closed before chunked body complete"},
    };
    for (const auto& row : rows) {
        asio::io_context io;
        ScriptedStream reader(io.get_executor(), row.pieces);
        reader.final_error = row.final_error;
        ScriptedStream writer(io.get_executor(), {});
        NoWriteLimit limiter;
        ReadBuffer buffer;
        const auto r = run(
            io, stream_http_body(row.length, reader, writer, buffer, limiter, nullptr, nullptr, row.chunked));
        EXPECT_EQ(relay_error_of(r), row.expected) << row.name;
    }
}

TEST(StreamHttpBody, UnparsableSizeLineIsNotPassedOn) {
    asio::io_context io;
    ScriptedStream reader(io.get_executor(), {"1\r\na\r\nzz\r\n"});
    ScriptedStream writer(io.get_executor(), {});
    NoWriteLimit limiter;
    ReadBuffer buffer;
    ASSERT_FALSE(
        run(io, stream_http_body(std::nullopt, reader, writer, buffer, limiter, nullptr, nullptr, true)));
    EXPECT_EQ(writer.written(), "1\r\na\r\n");
}

TEST(StreamHttpBody, WriteFailureEndsTheRelay) {
    asio::io_context io;
    ScriptedStream reader(io.get_executor(), {"abc", "def"});
    ScriptedStream writer(io.get_executor(), {});
    writer.fail_writes_after = 1;
    NoWriteLimit limiter;
    ReadBuffer buffer;
    const auto r = run(io, stream_http_body(6, reader, writer, buffer, limiter, nullptr, nullptr, false));
    EXPECT_EQ(relay_error_of(r), "Connection failed: Failed to write body data: Broken pipe");
}

// The peer gets a chunked body as it came; the capture, its budget and the count take only the data.
TEST(StreamHttpBody, CaptureOfChunkedBodyHoldsTheDataWithoutFraming) {
    struct Row {
        const char* name;
        std::vector<std::string> pieces;
        std::uint64_t limit;
        std::string data;      // the body without its framing
        std::string captured;  // what the capture file holds
        bool truncated;
    };
    const std::string wire_json = "7\r\n{\"a\":1}\r\n0\r\n\r\n";
    const Row rows[] = {
        {"one_chunk", {wire_json}, 1000, "{\"a\":1}", "{\"a\":1}", false},
        // The data fits the budget although the wire bytes would not.
        {"data_at_limit", {wire_json}, 7, "{\"a\":1}", "{\"a\":1}", false},
        {"data_over_limit", {wire_json}, 4, "{\"a\":1}", "{\"a\"", true},
        {"extensions_and_trailers",
         {"5;name=\"v\"\r\nhello\r\n6\r\n world\r\n0;last\r\nX-Sum: 1\r\n\r\n"},
         1000,
         "hello world",
         "hello world",
         false},
        {"split_everywhere",
         {"1", "0\r", "\n0123456789ab", "cdef\r", "\n2\r\nxy", "\r\n0\r\n\r", "\n"},
         1000,
         "0123456789abcdefxy",
         "0123456789abcdefxy",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        asio::io_context io;
        auto file = run(io, create_body_file(dir.path()));
        ASSERT_TRUE(file);
        ScriptedStream reader(io.get_executor(), row.pieces);
        ScriptedStream writer(io.get_executor(), {});
        NoWriteLimit limiter;
        ReadBuffer buffer;
        BodyCaptureState state{row.limit, 0, 0, false, false};
        const auto r = run(
            io, stream_http_body(std::nullopt, reader, writer, buffer, limiter, &file->file, &state, true));
        ASSERT_TRUE(r) << r.error().to_string();
        std::string wire;
        for (const auto& piece : row.pieces)
            wire += piece;
        EXPECT_EQ(writer.written(), wire) << "the relay passes the framing on unchanged";
        EXPECT_EQ(*r, row.data.size());
        EXPECT_EQ(state.total, row.data.size());
        ASSERT_TRUE(run(io, file->file.finish()));
        EXPECT_EQ(relay_file_text(dir.path() / file->name), row.captured);
        EXPECT_EQ(state.written, row.captured.size());
        EXPECT_EQ(state.truncated, row.truncated);
    }
}

// A body of many relay pieces over loopback sockets: every byte arrives once and in order, in the
// capture as well.
TEST(StreamHttpBody, LoopbackLargeBodyArrivesWholeAndInOrder) {
    TempDir dir;
    asio::io_context io;
    auto in = testing::make_socket_pair(io);
    auto out = testing::make_socket_pair(io);
    std::string body(1'000'003, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + (i * 7 + i / 977) % 26);
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < body.size(); at += 50000)
        pieces.push_back(body.substr(at, 50000));
    asio::co_spawn(io, testing::send_pieces(in.server, pieces), asio::detached);
    std::string received;
    asio::co_spawn(io, collect_until_end(out.server, received), asio::detached);
    auto file = run(io, create_body_file(dir.path()));
    ASSERT_TRUE(file);
    BodyCaptureState state{body.size(), 0, 0, false, false};
    NoWriteLimit limiter;
    ReadBuffer buffer;
    const auto r = run(io, stream_http_body(body.size(), in.client, out.client, buffer, limiter, &file->file,
                                            &state, false));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, body.size());
    out.client.shutdown(asio::ip::tcp::socket::shutdown_send);
    io.restart();
    io.run();
    EXPECT_TRUE(received == body) << "received " << received.size() << " bytes";
    ASSERT_TRUE(run(io, file->file.finish()));
    EXPECT_TRUE(relay_file_text(dir.path() / file->name) == body);
}

// The client is gone while the origin has sent part of the body and then goes quiet: the relay ends
// with the write error at once instead of waiting for the origin's next bytes.
TEST(StreamHttpBody, ClientGoneWhileOriginStallsEndsWithTheWriteError) {
    asio::io_context io;
    auto in = testing::make_socket_pair(io);
    auto out = testing::make_socket_pair(io);
    // Closed with a reset, so that writing to it fails at once.
    out.server.set_option(asio::socket_base::linger(true, 0));
    out.server.close();
    // The origin sends one relay piece and then neither sends nor closes.
    asio::co_spawn(io, testing::send_pieces(in.server, {std::string(detail::relay_read_bytes, 'x')}, false),
                   asio::detached);
    NoWriteLimit limiter;
    ReadBuffer buffer;
    std::optional<utils::Result<std::uint64_t>> outcome;
    asio::co_spawn(
        io, stream_http_body(1'000'000, in.client, out.client, buffer, limiter, nullptr, nullptr, false),
        [&](std::exception_ptr error, utils::Result<std::uint64_t> result) {
            ASSERT_FALSE(error);
            outcome = std::move(result);
        });
    io.run_for(std::chrono::seconds(5));
    ASSERT_TRUE(outcome.has_value()) << "the relay still waits for the origin";
    ASSERT_FALSE(*outcome);
    EXPECT_NE(outcome->error().to_string().find("Failed to write body data"), std::string::npos)
        << outcome->error().to_string();
}

// A request body relayed over real loopback sockets into a capture, at and over the threshold.
TEST(StreamHttpBody, LoopbackCaptureAtAndOverThreshold) {
    for (const std::uint64_t limit : {std::uint64_t{10000}, std::uint64_t{9999}}) {
        TempDir dir;
        asio::io_context io;
        auto in = testing::make_socket_pair(io);
        auto out = testing::make_socket_pair(io);
        const std::string body(10000, 'q');
        asio::co_spawn(io, testing::send_pieces(in.server, {body.substr(0, 3333), body.substr(3333)}),
                       asio::detached);
        std::string received;
        asio::co_spawn(io, collect_until_end(out.server, received), asio::detached);
        auto file = run(io, create_body_file(dir.path()));
        ASSERT_TRUE(file);
        BodyCaptureState state{limit, 0, 0, false, false};
        NoWriteLimit limiter;
        ReadBuffer buffer;
        const auto r = run(
            io, stream_http_body(10000, in.client, out.client, buffer, limiter, &file->file, &state, false));
        ASSERT_TRUE(r) << r.error().to_string();
        out.client.shutdown(asio::ip::tcp::socket::shutdown_send);
        io.restart();
        io.run();
        EXPECT_EQ(received, body);
        EXPECT_EQ(state.total, 10000u);
        EXPECT_EQ(state.written, limit);
        EXPECT_EQ(state.truncated, limit < 10000);
        ASSERT_TRUE(run(io, file->file.finish()));
        EXPECT_EQ(relay_file_text(dir.path() / file->name), body.substr(0, limit));
    }
}

TEST(StreamHttpBody, FramingOverloadAndDiscardSink) {
    asio::io_context io;
    ScriptedStream reader(io.get_executor(), {"abcdefNEXT"});
    DiscardSink sink(io.get_executor());
    NoWriteLimit limiter;
    ReadBuffer buffer;
    auto r = run(io, stream_http_body(BodyFraming{BodyMode::None, 0}, reader, sink, buffer, limiter, nullptr,
                                      nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);
    EXPECT_EQ(reader.reads, 0u) << "a message without a body reads nothing";
    r = run(io, stream_http_body(BodyFraming{BodyMode::ContentLength, 6}, reader, sink, buffer, limiter,
                                 nullptr, nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(sink.discarded(), 6u);
    EXPECT_EQ(relay_buffered_text(buffer) + reader.unread(), "NEXT");
}

TEST(CollectBodyForBreakpoint, Table) {
    struct Row {
        const char* name;
        std::optional<std::uint64_t> length;
        bool chunked;
        std::vector<std::string> pieces;
        const char* body;
        const char* error;
        std::string left_over;
    };
    const Row rows[] = {
        {"neither_reads_nothing", std::nullopt, false, {"abc"}, "", "", "abc"},
        {"length", 5, false, {"ab", "cdeNEXT"}, "abcde", "", "NEXT"},
        {"chunked_decoded",
         std::nullopt,
         true,
         {"3;x=1\r\nabc\r\n", "2\r\nde\r\n0\r\nT: 1\r\n\r\nNEXT"},
         "abcde",
         "",
         "NEXT"},
        {"bad_framing",
         std::nullopt,
         true,
         {"3\r\nabcXY"},
         "",
         "Invalid HTTP response: Invalid chunk framing",
         ""},
        {"length_cut", 5, false, {"ab"}, "", "Connection failed: Connection closed before body complete", ""},
        {"chunk_cut",
         std::nullopt,
         true,
         {"5\r\nab"},
         "",
         "Connection failed: Connection closed before body complete",
         ""},
        {"over_limit_length", 20, false, {}, "", "Body too large: 20 bytes exceeds limit of 16 bytes", ""},
        {"over_limit_chunks",
         std::nullopt,
         true,
         {"A\r\n0123456789\r\nA\r\n"},
         "",
         "Body too large: 20 bytes exceeds limit of 16 bytes",
         ""},
    };
    for (const auto& row : rows) {
        asio::io_context io;
        ScriptedStream reader(io.get_executor(), row.pieces);
        ReadBuffer buffer;
        const auto r = run(io, collect_http_body_for_breakpoint(row.length, reader, buffer, row.chunked, 16));
        EXPECT_EQ(relay_error_of(r), row.error) << row.name;
        if (r) {
            EXPECT_EQ(text_of(*r), row.body) << row.name;
            EXPECT_EQ(relay_buffered_text(buffer) + reader.unread(), row.left_over) << row.name;
        }
    }
}

}  // namespace
}  // namespace kestrow::protocols::http1
