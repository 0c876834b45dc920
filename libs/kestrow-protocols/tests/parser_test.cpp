#include "http1_test_support.hpp"

#include "kestrow/protocols/engines/http1/parser.hpp"
#include "kestrow/protocols/engines/shared/hooks.hpp"

#include <boost/asio/ssl/error.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrow::protocols::http1 {
namespace {

using testing::bytes_of;
using testing::run;
using testing::ScriptedStream;
using testing::text_of;
namespace asio = boost::asio;

struct Outcome {
    std::string error;  // display text, empty on success
    std::size_t reads = 0;
    std::string buffered;  // bytes left in the read-ahead buffer
};

template <class T>
std::string error_of(const utils::Result<T>& r) {
    return r ? std::string() : r.error().to_string();
}

std::string many_headers(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "X-" + std::to_string(i) + ": v\r\n";
    return out;
}

// ---------------------------------------------------------------------------------------------
// Request heads

struct RequestRow {
    const char* name;
    std::vector<std::string> pieces;
    boost::system::error_code final_error;
    const char* expected_error;
};

TEST(RequestHeadReader, ErrorTable) {
    const RequestRow rows[] = {
        {"no_end_within_limit",
         {std::string(8192, 'a')},
         {},
         "Invalid HTTP request: Headers exceed maximum size"},
        {"closed_early",
         {"GET / HTTP/1.1\r\nHost: a\r\n"},
         {},
         "Invalid HTTP request: Connection closed before headers complete"},
        {"nothing_at_all", {}, {}, "Invalid HTTP request: Connection closed before headers complete"},
        {"reset", {"GET / HT"}, asio::error::connection_reset, "IO error: Connection reset by peer"},
        {"bad_version",
         {"GET / HTTP/3\r\n\r\n"},
         {},
         "Invalid HTTP request: Parse error: invalid HTTP version"},
        {"bad_name",
         {"GET / HTTP/1.1\r\nA B: c\r\n\r\n"},
         {},
         "Invalid HTTP request: Parse error: invalid header name"},
        {"too_many_headers",
         {"GET / HTTP/1.1\r\n" + many_headers(65) + "\r\n"},
         {},
         "Invalid HTTP request: Parse error: too many headers"},
        {"only_blank_lines", {"\r\n\r\n"}, {}, "Invalid HTTP request: Incomplete request headers"},
        {"te_and_cl",
         {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"},
         {},
         "Invalid HTTP request: Both Transfer-Encoding and Content-Length present"},
        {"conflicting_cl",
         {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n"},
         {},
         "Invalid HTTP request: Conflicting Content-Length values"},
        {"conflicting_cl_case_variants",
         {"POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 4\r\n\r\n"},
         {},
         "Invalid HTTP request: Conflicting Content-Length values"},
        {"cl_not_a_number",
         {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n"},
         {},
         "Invalid HTTP request: Invalid Content-Length value"},
        {"cl_list",
         {"POST / HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\n"},
         {},
         "Invalid HTTP request: Invalid Content-Length value"},
        {"cl_with_plus",
         {"POST / HTTP/1.1\r\nContent-Length: +3\r\n\r\n"},
         {},
         "Invalid HTTP request: Invalid Content-Length value"},
        {"te_not_chunked",
         {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"},
         {},
         "Invalid HTTP request: Transfer-Encoding must end with chunked"},
        {"te_chunked_not_last",
         {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n"},
         {},
         "Invalid HTTP request: Transfer-Encoding must end with chunked"},
        {"te_chunked_twice",
         {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\ntransfer-encoding: chunked\r\n\r\n"},
         {},
         "Invalid HTTP request: Transfer-Encoding must end with chunked"},
    };
    for (const auto& row : rows) {
        asio::io_context io;
        ScriptedStream stream(io.get_executor(), row.pieces);
        stream.final_error = row.final_error;
        ReadBuffer buffer;
        const auto r = run(io, Http1Parser::parse_request_headers_only_with_buffer(stream, buffer));
        EXPECT_EQ(error_of(r), row.expected_error) << row.name;
    }
}

TEST(RequestHeadReader, MissingPartsAreReportedInOrder) {
    const TokenizeResult complete = TokenizeProgress{true, 10};
    RequestHead head;
    EXPECT_EQ(error_of(detail::request_from_tokens(complete, head)), "Invalid HTTP request: Missing method");
    head.method = "GET";
    EXPECT_EQ(error_of(detail::request_from_tokens(complete, head)), "Invalid HTTP request: Missing URI");
    head.target = "/";
    EXPECT_EQ(error_of(detail::request_from_tokens(complete, head)), "Invalid HTTP request: Missing version");
    head.minor_version = 1;
    EXPECT_TRUE(detail::request_from_tokens(complete, head).has_value());
}

TEST(RequestHeadReader, HeadEndingExactlyAtLimitIsAccepted) {
    std::string head = "GET / HTTP/1.1\r\nX-Pad: ";
    head += std::string(8192 - head.size() - 4, 'p');
    head += "\r\n\r\n";
    ASSERT_EQ(head.size(), 8192u);
    asio::io_context io;
    ScriptedStream stream(io.get_executor(), {head.substr(0, 5000), head.substr(5000), "BODY"});
    ReadBuffer buffer;
    const auto r = run(io, Http1Parser::parse_request_headers_only_with_buffer(stream, buffer));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(stream.unread(), "BODY");
}

TEST(RequestHeadReader, SplitInsideTerminatorKeepsBodyBytes) {
    asio::io_context io;
    ScriptedStream stream(io.get_executor(),
                          {"POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 7\r", "\n\r", "\nbody", "-mo"});
    ReadBuffer buffer;
    const auto r = run(io, Http1Parser::parse_request_headers_only_with_buffer(stream, buffer));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->uri, "/p");
    EXPECT_EQ(r->version, 1);
    EXPECT_FALSE(r->body.has_value());
    EXPECT_EQ(text_of(Bytes(buffer.data().begin(), buffer.data().end())), "body");
    EXPECT_EQ(stream.unread(), "-mo");
}

TEST(RequestHeadReader, PipelinedRequestIsReadFromTheBuffer) {
    asio::io_context io;
    ScriptedStream stream(io.get_executor(),
                          {"GET /1 HTTP/1.1\r\nHost: a\r\n\r\nGET /2 HTTP/1.1\r\nHost: a\r\n\r\n"});
    ReadBuffer buffer;
    const auto first = run(io, Http1Parser::parse_request_headers_only_with_buffer(stream, buffer));
    ASSERT_TRUE(first);
    const auto reads = stream.reads;
    const auto second = run(io, Http1Parser::parse_request_headers_only_with_buffer(stream, buffer));
    ASSERT_TRUE(second);
    EXPECT_EQ(first->uri, "/1");
    EXPECT_EQ(second->uri, "/2");
    EXPECT_EQ(stream.reads, reads) << "the second head was already buffered";
    EXPECT_TRUE(buffer.empty());
}

TEST(RequestHeadReader, BareLineFeedHeadWaitsForCrLfCrLf) {
    asio::io_context io;
    ScriptedStream stream(io.get_executor(), {"GET / HTTP/1.1\nHost: a\n\n"});
    ReadBuffer buffer;
    const auto r = run(io, Http1Parser::parse_request_headers_only_with_buffer(stream, buffer));
    EXPECT_EQ(error_of(r), "Invalid HTTP request: Connection closed before headers complete");
}

TEST(RequestHeadReader, MergesRepeatedFields) {
    asio::io_context io;
    ScriptedStream stream(io.get_executor(),
                          {"GET / HTTP/1.0\r\nCookie: a=1\r\nCookie: b=2\r\nAccept: x\r\n"
                           "Accept: y\r\naccept: z\r\nSet-Cookie: s=1\r\nSet-Cookie: t=2\r\n"
                           "Content-Length: 5\r\nContent-Length: 5\r\nX-Bin: \xff\r\n\r\n"});
    ReadBuffer buffer;
    const auto r = run(io, Http1Parser::parse_request_headers_only_with_buffer(stream, buffer));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->version, 0);
    EXPECT_EQ(r->headers.find("Cookie")->value, "a=1; b=2");
    EXPECT_EQ(r->headers.find("Accept")->value, "x, y");
    EXPECT_EQ(r->headers.find("accept")->value, "z");
    EXPECT_EQ(r->headers.find("Set-Cookie")->value, "s=1\nt=2");
    EXPECT_EQ(r->headers.find("Content-Length")->value, "5");
    EXPECT_EQ(r->headers.find("X-Bin")->value, "\xEF\xBF\xBD") << "invalid UTF-8 becomes U+FFFD";
}

// ---------------------------------------------------------------------------------------------
// Response heads and whole responses

// A whole response read from a peer that sends `pieces` and then ends with `final_error`.
utils::Result<ParsedResponse> read_scripted_response(const std::vector<std::string>& pieces,
                                                     boost::system::error_code final_error) {
    asio::io_context io;
    ScriptedStream stream(io.get_executor(), pieces);
    stream.final_error = final_error;
    ReadBuffer buffer;
    return run(io, Http1Parser::parse_response_with_timing(stream, buffer, std::chrono::steady_clock::now()));
}

struct ResponseRow {
    const char* name;
    std::vector<std::string> pieces;
    boost::system::error_code final_error;
    const char* expected_error;
};

TEST(ResponseReader, ErrorTable) {
    const std::string ten_mib_plus_one = "HTTP/1.1 200 OK\r\nContent-Length: 10485761\r\n\r\n";
    const ResponseRow rows[] = {
        {"closed_early",
         {"HTTP/1.1 200 OK\r\n"},
         {},
         "Invalid HTTP response: Connection closed before headers complete"},
        {"tls_truncated",
         {"HTTP/1.1 200 OK\r\n"},
         asio::ssl::error::stream_truncated,
         "Invalid HTTP response: Upstream closed before response headers complete"},
        {"reset", {"HTTP/1.1 2"}, asio::error::connection_reset, "IO error: Connection reset by peer"},
        {"no_end_within_limit",
         {std::string(9000, 'a')},
         {},
         "Invalid HTTP response: Headers exceed maximum size"},
        {"too_many_headers",
         {"HTTP/1.1 200 OK\r\n" + many_headers(65) + "\r\n"},
         {},
         "Invalid HTTP response: Parse error: too many headers"},
        {"bad_status",
         {"HTTP/1.1 2x0 OK\r\n\r\n"},
         {},
         "Invalid HTTP response: Parse error: invalid response status"},
        {"bad_value",
         {"HTTP/1.1 200 OK\r\nA: \x01\r\n\r\n"},
         {},
         "Invalid HTTP response: Parse error: invalid header value"},
        {"bad_new_line",
         {"HTTP/1.1 200 OK\r\nA: b\rc\r\n\r\n"},
         {},
         "Invalid HTTP response: Parse error: invalid new line"},
        {"request_bytes",
         {"GET / HTTP/1.1\r\n\r\n"},
         {},
         "Invalid HTTP response: Parse error: invalid HTTP version"},
        {"bad_token_is_request_only",
         {"HTTP/1.1 200 OK\r\n(: b\r\n\r\n"},
         {},
         "Invalid HTTP response: Parse error: invalid header name"},
        {"invalid_cl",
         {"HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\n"},
         {},
         "Invalid HTTP response: Invalid Content-Length value"},
        {"conflicting_cl",
         {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
         {},
         "Invalid HTTP response: Conflicting Content-Length values"},
        {"declared_length_over_limit",
         {ten_mib_plus_one},
         {},
         "Body too large: 10485761 bytes exceeds limit of 10485760 bytes"},
        {"length_body_cut",
         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
         {},
         "Invalid HTTP request: Failed to read body: early eof"},
        {"length_body_reset",
         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
         asio::error::connection_reset,
         "Invalid HTTP request: Failed to read body: Connection reset by peer"},
        {"until_close_reset",
         {"HTTP/1.1 200 OK\r\n\r\nabc"},
         asio::error::connection_reset,
         "Invalid HTTP response: Failed to read body: Connection reset by peer"},
        {"chunk_size_not_hex",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
         {},
         "Invalid HTTP request: Invalid chunk size 'zz': invalid digit found in string"},
        {"chunk_size_empty",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n  \r\n"},
         {},
         "Invalid HTTP request: Invalid chunk size '  ': invalid digit found in string"},
        {"chunk_size_17_digits",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n"},
         {},
         "Invalid HTTP request: Invalid chunk size '10000000000000000': number too large to fit in target "
         "type"},
        {"chunk_size_blank_before_extension",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5 ;x\r\n"},
         {},
         "Invalid HTTP request: Invalid chunk size '5 ': invalid digit found in string"},
        {"chunk_data_cut",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"},
         {},
         "Invalid HTTP request: Failed to read data: early eof"},
        {"chunk_not_followed_by_empty_line",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY\r\n"},
         {},
         "Invalid HTTP request: Expected empty line after chunk data"},
        {"chunked_total_over_limit",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\nA00000\r\n"},
         {},
         "Body too large: 10485761 bytes exceeds limit of 10485760 bytes"},
        {"line_closed",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5"},
         {},
         "Invalid HTTP request: Connection closed while reading line"},
        {"line_reset",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5"},
         asio::error::connection_reset,
         "IO error: Connection reset by peer"},
        {"line_too_long",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", std::string(8193, '0')},
         {},
         "Invalid HTTP request: Line too long"},
        {"line_not_utf8",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;\xff\r\n"},
         {},
         "Invalid HTTP request: Invalid UTF-8 in line: invalid utf-8 sequence of 1 bytes from index 2"},
    };
    for (const auto& row : rows) {
        const auto r = read_scripted_response(row.pieces, row.final_error);
        EXPECT_EQ(error_of(r), row.expected_error) << row.name;
    }
}

// An orderly close before the head's end is marked where it is made: on a reused connection it says
// the server had given the connection up. A reset or a head that arrived but is unusable is not.
TEST(ResponseReader, AnEarlyCloseOfTheHeadIsMarked) {
    struct Row {
        const char* name;
        std::vector<std::string> pieces;
        boost::system::error_code final_error;
        bool closed_early;
    };
    const Row rows[] = {
        {"nothing", {}, {}, true},
        {"half_a_head", {"HTTP/1.1 200 OK\r\n"}, {}, true},
        {"tls_truncated", {"HTTP/1.1 200 OK\r\n"}, asio::ssl::error::stream_truncated, true},
        {"reset", {"HTTP/1.1 2"}, asio::error::connection_reset, false},
        {"bad_status", {"HTTP/1.1 2x0 OK\r\n\r\n"}, {}, false},
    };
    for (const auto& row : rows) {
        const auto r = read_scripted_response(row.pieces, row.final_error);
        ASSERT_FALSE(r) << row.name;
        EXPECT_EQ(r.error().is_closed_early(), row.closed_early) << row.name;
    }
}

TEST(ResponseReader, MissingPartsAndIncompleteHead) {
    ResponseHead head;
    EXPECT_EQ(error_of(detail::response_from_tokens(TokenizeProgress{false, 0}, head, true)),
              "Invalid HTTP response: Incomplete response headers");
    const TokenizeResult complete = TokenizeProgress{true, 10};
    EXPECT_EQ(error_of(detail::response_from_tokens(complete, head, true)),
              "Invalid HTTP response: Missing version");
    head.minor_version = 1;
    EXPECT_EQ(error_of(detail::response_from_tokens(complete, head, true)),
              "Invalid HTTP response: Missing status code");
    head.status = 200;
    EXPECT_EQ(error_of(detail::response_from_tokens(complete, head, true)),
              "Invalid HTTP response: Missing reason phrase");
    const std::uint8_t empty = 0;
    head.reason = std::span<const std::uint8_t>(&empty, 0);
    const auto r = detail::response_from_tokens(complete, head, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reason, "") << "an empty reason phrase is no failure";
}

struct BodyRow {
    const char* name;
    std::vector<std::string> pieces;
    const char* method;
    std::optional<std::string> body;  // nullopt: absent
    bool reusable;
    std::string left_over;  // in the buffer after the call
};

TEST(ResponseReader, FramingTable) {
    const BodyRow rows[] = {
        {"length_split", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", "cde"}, "GET", "abcde", true, ""},
        {"length_zero", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, "GET", "", true, ""},
        {"bytes_after_body_kept",
         {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabHTTP/1.1"},
         "GET",
         "ab",
         true,
         "HTTP/1.1"},
        {"no_content",
         {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nNEXT"},
         "GET",
         std::nullopt,
         true,
         "NEXT"},
        {"not_modified",
         {"HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n"},
         "GET",
         std::nullopt,
         true,
         ""},
        // Interim answers are passed over: the final answer is the one read.
        {"interim_answers_passed_over",
         {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n",
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokNEXT"},
         "POST",
         "ok",
         true,
         "NEXT"},
        {"switching_protocols_keeps_tunnel_bytes",
         {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
          "Upgrade\r\n\r\n\x81\x05hello"},
         "GET",
         std::nullopt,
         true,
         "\x81\x05hello"},
        {"head_response", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"}, "HEAD", std::nullopt, true, ""},
        {"connect_established",
         {"HTTP/1.1 200 Connection Established\r\n\r\n\x16\x03\x01"},
         "CONNECT",
         std::nullopt,
         true,
         "\x16\x03\x01"},
        {"until_close", {"HTTP/1.1 200 OK\r\n\r\nabc", "def"}, "GET", "abcdef", false, ""},
        {"http10_until_close", {"HTTP/1.0 200 OK\r\n\r\nabc"}, "GET", "abc", false, ""},
        {"gzip_only_coding_until_close",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz"},
         "GET",
         "zz",
         false,
         ""},
        {"connection_close",
         {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx"},
         "GET",
         "x",
         false,
         ""},
        {"chunked_split_everywhere",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "1", "A;name=va", "lue\r", "\n",
          "0123456789", "abcdef", "ghijklmnop", "\r", "\n0\r", "\nTrailer-A: 1\r\nTrailer-B: 2\r\n", "\r",
          "\nNEXT"},
         "GET",
         "0123456789abcdefghijklmnop",
         true,
         "NEXT"},
        {"chunked_upper_and_lower",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\nA\r\n0123456789\r\n"
          "1a\r\n01234567890123456789abcdef\r\n0\r\n\r\n"},
         "GET",
         "0123456789"
         "01234567890123456789abcdef",
         true,
         ""},
        {"te_and_cl_chunked_wins",
         {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: "
          "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
         "GET",
         "abc",
         true,
         ""},
    };
    for (const auto& row : rows) {
        asio::io_context io;
        ScriptedStream stream(io.get_executor(), row.pieces);
        ReadBuffer buffer;
        const auto r = run(io, Http1Parser::parse_response_with_timing(
                                   stream, buffer, std::chrono::steady_clock::now(), row.method));
        ASSERT_TRUE(r) << row.name << ": " << r.error().to_string();
        if (row.body) {
            ASSERT_TRUE(r->response.body.has_value()) << row.name;
            EXPECT_EQ(text_of(*r->response.body), *row.body) << row.name;
        } else {
            EXPECT_FALSE(r->response.body.has_value()) << row.name;
            EXPECT_EQ(r->total_ms, r->ttfb_ms) << row.name;
        }
        EXPECT_EQ(r->connection_reusable, row.reusable) << row.name;
        EXPECT_EQ(text_of(Bytes(buffer.data().begin(), buffer.data().end())) + stream.unread(), row.left_over)
            << row.name;
    }
}

TEST(ResponseReader, ChunkedAndLengthWinnerDropsTheLength) {
    asio::io_context io;
    ScriptedStream stream(
        io.get_executor(),
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"});
    ReadBuffer buffer;
    const auto r =
        run(io, Http1Parser::parse_response_with_timing(stream, buffer, std::chrono::steady_clock::now()));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->response.get_header("content-length").has_value());
    EXPECT_TRUE(r->response.is_chunked());
}

TEST(ResponseReader, DeclaredLengthAtLimitIsReadAndAboveIsRefusedUnread) {
    const std::string body(10485760, 'b');
    {
        asio::io_context io;
        ScriptedStream stream(io.get_executor(),
                              {"HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n", body});
        ReadBuffer buffer;
        const auto r = run(
            io, Http1Parser::parse_response_with_timing(stream, buffer, std::chrono::steady_clock::now()));
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->response.body->size(), body.size());
    }
    {
        asio::io_context io;
        ScriptedStream stream(io.get_executor(),
                              {"HTTP/1.1 200 OK\r\nContent-Length: 10485761\r\n\r\n", "x"});
        ReadBuffer buffer;
        const auto r = run(
            io, Http1Parser::parse_response_with_timing(stream, buffer, std::chrono::steady_clock::now()));
        ASSERT_FALSE(r);
        EXPECT_EQ(stream.unread(), "x") << "nothing of the body is read";
    }
}

TEST(ResponseReader, SetCookiesAreKeptApartAndCookiesMergedPerReader) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nSET-COOKIE: c=3\r\nCookie: x\r\nCookie: "
        "y\r\n"
        "Content-Length: 0\r\n\r\n";
    {
        asio::io_context io;
        ScriptedStream stream(io.get_executor(), {head});
        ReadBuffer buffer;
        const auto r = run(
            io, Http1Parser::parse_response_with_timing(stream, buffer, std::chrono::steady_clock::now()));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->response.set_cookies, (std::vector<std::string>{"a=1", "b=2", "c=3"}));
        EXPECT_FALSE(r->response.get_header("set-cookie").has_value());
        EXPECT_EQ(r->response.headers.find("Cookie")->value, "x; y");
    }
    {
        asio::io_context io;
        ScriptedStream stream(io.get_executor(), {head});
        ReadBuffer buffer;
        const auto r =
            run(io, parse_response_head_with_timing(stream, buffer, std::chrono::steady_clock::now()));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->response.set_cookies.size(), 3u);
        EXPECT_EQ(r->response.headers.find("Cookie")->value, "x, y");
        EXPECT_FALSE(r->response.body.has_value());
    }
}

TEST(ResponseReader, HeadReaderLeavesTheBodyBuffered) {
    asio::io_context io;
    ScriptedStream stream(io.get_executor(), {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc", "def"});
    ReadBuffer buffer;
    const auto r = run(io, parse_response_head_with_timing(stream, buffer, std::chrono::steady_clock::now()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->response.status, 200);
    EXPECT_EQ(r->response.reason, "OK");
    EXPECT_EQ(text_of(Bytes(buffer.data().begin(), buffer.data().end())), "abc");
    EXPECT_EQ(stream.unread(), "def");
}

// The same reader over a real loopback connection, the head and body split inside CR LF pairs and
// inside chunk sizes.
TEST(ResponseReader, LoopbackSocketWithAwkwardSplits) {
    asio::io_context io;
    auto pair = testing::make_socket_pair(io);
    std::vector<std::string> pieces = {"HTTP/1.1 200 OK\r",
                                       "\nTransfer-Encoding: chunked\r\n\r",
                                       "\n1",
                                       "0\r",
                                       "\n0123456789abcdef\r",
                                       "\n0\r\n",
                                       "X-T: 1\r\n\r",
                                       "\n"};
    asio::co_spawn(io, testing::send_pieces(pair.server, pieces), asio::detached);
    ReadBuffer buffer;
    const auto r = run(
        io, Http1Parser::parse_response_with_timing(pair.client, buffer, std::chrono::steady_clock::now()));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(text_of(*r->response.body), "0123456789abcdef");
    EXPECT_TRUE(buffer.empty());
}

// ---------------------------------------------------------------------------------------------
// Line and exact reads

TEST(ParserReadLine, TakesLinesAndKeepsWhatFollows) {
    asio::io_context io;
    ScriptedStream stream(io.get_executor(), {"ab\ncd\r", "\nrest"});
    ReadBuffer buffer;
    const auto line = run(io, Http1Parser::read_line(stream, buffer));
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "ab\ncd") << "a lone LF stays in the line";
    EXPECT_EQ(text_of(Bytes(buffer.data().begin(), buffer.data().end())) + stream.unread(), "rest");
}

TEST(ParserReadLine, LengthLimitForLinesCompletedFromTheStream) {
    for (const auto& [content, ok] : std::vector<std::pair<std::size_t, bool>>{{8191, true}, {8192, false}}) {
        asio::io_context io;
        ScriptedStream stream(io.get_executor(), {std::string(content, 'x') + "\r\n"});
        ReadBuffer buffer;
        const auto line = run(io, Http1Parser::read_line(stream, buffer));
        EXPECT_EQ(line.has_value(), ok) << content;
    }
    // A line found whole in the buffer is taken at any length.
    asio::io_context io;
    ScriptedStream stream(io.get_executor(), {});
    ReadBuffer buffer;
    buffer.append(as_bytes(std::string(9000, 'y') + "\r\n"));
    const auto line = run(io, Http1Parser::read_line(stream, buffer));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->size(), 9000u);
}

TEST(ParserReadExact, TakesBufferFirst) {
    asio::io_context io;
    ScriptedStream stream(io.get_executor(), {"6789"});
    ReadBuffer buffer;
    buffer.append(as_bytes("012345"));
    auto r = run(io, Http1Parser::read_exact(stream, buffer, 4));
    ASSERT_TRUE(r);
    EXPECT_EQ(text_of(*r), "0123");
    r = run(io, Http1Parser::read_exact(stream, buffer, 6));
    ASSERT_TRUE(r);
    EXPECT_EQ(text_of(*r), "456789");
    r = run(io, Http1Parser::read_exact(stream, buffer, 1));
    EXPECT_EQ(error_of(r), "Invalid HTTP request: Failed to read data: early eof");
}

// ---------------------------------------------------------------------------------------------
// Record questions

TEST(RecordQuestions, KeepAlive) {
    struct Row {
        std::uint8_t version;
        std::optional<const char*> connection;
        bool expected;
    };
    const Row rows[] = {
        {0, "Keep-Alive", true}, {1, "close", false},      {1, "keep-alive, close", false},
        {1, "Upgrade", true},    {0, std::nullopt, false}, {1, std::nullopt, true},
    };
    for (const auto& row : rows) {
        Http1Request request;
        request.version = row.version;
        if (row.connection)
            request.headers.insert("Connection", *row.connection);
        EXPECT_EQ(request.is_keep_alive(), row.expected) << (row.connection ? *row.connection : "none");
        Http1Response response;
        response.version = row.version;
        response.headers = request.headers;
        EXPECT_EQ(response.is_keep_alive(), row.expected);
    }
}

TEST(RecordQuestions, ContentLength) {
    const std::pair<const char*, std::optional<std::uint64_t>> rows[] = {
        {"5", 5},
        {"+5", 5},
        {" 5", std::nullopt},
        {"-5", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
    };
    for (const auto& [value, expected] : rows) {
        Http1Request request;
        request.headers.insert("content-LENGTH", value);
        EXPECT_EQ(request.content_length(), expected) << value;
        EXPECT_TRUE(request.has_body()) << "a Content-Length field means a body, whatever its value";
    }
}

TEST(RecordQuestions, ChunkedAndBodies) {
    Http1Request request;
    EXPECT_FALSE(request.has_body());
    request.headers.insert("Transfer-Encoding", "gzip, Chunked");
    EXPECT_TRUE(request.is_chunked());
    EXPECT_TRUE(request.has_body());

    Http1Response response;
    for (const std::uint16_t status : {100, 101, 199, 204, 304}) {
        response.status = status;
        EXPECT_FALSE(response.has_body()) << status;
    }
    response.status = 200;
    EXPECT_TRUE(response.has_body()) << "delimited by the end of the connection";
    EXPECT_FALSE(response.has_body("HEAD"));
    EXPECT_FALSE(response.has_body("CONNECT"));
    response.status = 407;
    EXPECT_TRUE(response.has_body("CONNECT"));
}

TEST(RecordQuestions, VersionText) {
    EXPECT_EQ(shared::hooks::http_version_string(true), "1.1");
    EXPECT_EQ(shared::hooks::http_version_string(false), "1.0");
}

// ---------------------------------------------------------------------------------------------
// Targets

TEST(TargetParsing, ConnectTarget) {
    const std::pair<const char*, const char*> rows[] = {
        {"origin:443", ""},
        {"origin", "Invalid HTTP request: Invalid CONNECT target 'origin': missing port"},
        {"origin:", "Invalid HTTP request: Invalid CONNECT target 'origin:': port must be a number"},
        {"origin:65536",
         "Invalid HTTP request: Invalid CONNECT target 'origin:65536': port must be a number"},
        {"origin:+443", ""},
        {"[::1]:443", ""},
        {"[::1]", "Invalid HTTP request: Invalid CONNECT target '[::1]': port must be a number"},
        // The refusal does not repeat a password it was given.
        {"carol:secret@localhost:443",
         "Invalid HTTP request: Invalid CONNECT target: user information is not allowed"},
        {"@localhost:443", "Invalid HTTP request: Invalid CONNECT target: user information is not allowed"},
    };
    for (const auto& [target, expected] : rows) {
        const auto r = Http1Parser::parse_connect_target(target);
        EXPECT_EQ(error_of(r), expected) << target;
        if (r) {
            EXPECT_EQ(*r, target);
        }
    }
}

TEST(TargetParsing, HostValue) {
    const std::pair<const char*, const char*> rows[] = {
        {"origin", "origin:80"},
        {"origin:8080", "origin:8080"},
        {"[::1]", "[::1]:80"},
        {"[::1]:8080", "[::1]:8080"},
        {"[::1]8080",
         "Invalid HTTP request: Invalid IPv6 address format '[::1]8080': expected '[addr]:port' or '[addr]'"},
        {"[::1", "Invalid HTTP request: Invalid IPv6 address format '[::1': missing closing bracket"},
        {"[::1]:x", "Invalid HTTP request: Invalid port in IPv6 address '[::1]:x': port must be a number"},
        {"origin:", "Invalid HTTP request: Invalid port in host 'origin:': port must be a number"},
        {"::1", "::1"},
    };
    for (const auto& [value, expected] : rows) {
        const auto r = Http1Parser::parse_target_address(value);
        EXPECT_EQ(r ? *r : r.error().to_string(), expected) << value;
    }
}

TEST(TargetParsing, HostAndPort) {
    struct Row {
        const char* target;
        std::optional<HostPort> expected;
        const char* error;
    };
    const Row rows[] = {
        {"origin:443", HostPort{"origin", 443}, ""},
        {"[::1]:8443", HostPort{"::1", 8443}, ""},
        {"[::1]", std::nullopt, "Invalid HTTP request: Invalid IPv6 address format '[::1]'"},
        {"[::1]x", std::nullopt, "Invalid HTTP request: Invalid IPv6 address format '[::1]x'"},
        {"origin", std::nullopt, "Invalid HTTP request: Missing port in 'origin'"},
        {":80", HostPort{"", 80}, ""},
        {"a:b:80", HostPort{"a:b", 80}, ""},
        {"origin:http", std::nullopt, "Invalid HTTP request: Invalid port in 'origin:http'"},
        {"[::1]:http", std::nullopt, "Invalid HTTP request: Invalid port in '[::1]:http'"},
    };
    for (const auto& row : rows) {
        const auto r = Http1Parser::parse_target_host_port(row.target);
        EXPECT_EQ(error_of(r), row.error) << row.target;
        if (row.expected) {
            ASSERT_TRUE(r) << row.target;
            EXPECT_EQ(*r, *row.expected);
        }
    }
}

TEST(TargetParsing, DomainPart) {
    const std::pair<const char*, const char*> rows[] = {
        {"[::1]:443", "::1"},
        {"origin:443", "origin"},
        {"origin", "origin"},
        {"[::1", "Invalid HTTP request: Invalid IPv6 address format '[::1'"},
    };
    for (const auto& [target, expected] : rows) {
        const auto r = Http1Parser::extract_domain_from_target(target);
        EXPECT_EQ(r ? *r : r.error().to_string(), expected) << target;
    }
}

}  // namespace
}  // namespace kestrow::protocols::http1
