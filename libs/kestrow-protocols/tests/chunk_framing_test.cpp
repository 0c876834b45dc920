// Chunked framing as the relay, the breakpoint collector and the strict reader judge it: they accept
// exactly the same bodies, and what they refuse never reaches the peer.
#include "http1_test_support.hpp"

#include "kestrow/protocols/engines/http1/body_relay.hpp"
#include "kestrow/protocols/engines/http1/chunk_size.hpp"
#include "kestrow/protocols/engines/http1/parser.hpp"

#include <gtest/gtest.h>

namespace kestrow::protocols::http1 {
namespace {

using testing::run;
using testing::ScriptedStream;
namespace asio = boost::asio;

struct FramingCase {
    const char* name;
    std::string body;
    // The relay's message without its kind ("" when the body is accepted).
    const char* refusal;
};

const FramingCase kFramingCases[] = {
    {"plain", "5\r\nhello\r\n0\r\n\r\n", ""},
    {"upper_hex_and_leading_zeros", "000A\r\n0123456789\r\n0\r\n\r\n", ""},
    {"extensions", "5;a;b=tok;c=\"q \\\" v\"\r\nhello\r\n0;last\r\n\r\n", ""},
    {"trailer_fields", "1\r\nx\r\n0\r\nT-1: a b\r\nT-2:\r\n\r\n", ""},
    {"plus_sign", "+5\r\nhello\r\n0\r\n\r\n", "Invalid chunk size '+5': invalid digit found in string"},
    {"hex_prefix", "0x5\r\nhello\r\n0\r\n\r\n", "Invalid chunk size '0x5': invalid digit found in string"},
    {"leading_space", " 5\r\nhello\r\n0\r\n\r\n", "Invalid chunk size ' 5': invalid digit found in string"},
    {"trailing_space", "5 \r\nhello\r\n0\r\n\r\n", "Invalid chunk size '5 ': invalid digit found in string"},
    {"tab_before_extension", "5\t;x\r\nhello\r\n0\r\n\r\n",
     "Invalid chunk size '5\t': invalid digit found in string"},
    {"empty_size", "\r\nhello\r\n0\r\n\r\n", "Invalid chunk size '': cannot parse integer from empty string"},
    {"bare_lf_in_size_line", "5\nhello\r\n0\r\n\r\n", "Chunk line ends in a bare CR or LF instead of CR LF"},
    {"bare_cr_in_size_line", "5\rhello\r\n0\r\n\r\n", "Chunk line ends in a bare CR or LF instead of CR LF"},
    {"lf_only_lines", "5\nhello\n0\n\n", "Chunk line ends in a bare CR or LF instead of CR LF"},
    {"bare_lf_in_trailer", "0\r\nT: a\n\r\n", "Chunk line ends in a bare CR or LF instead of CR LF"},
    {"extension_without_name", "5;\r\nhello\r\n0\r\n\r\n", "Invalid chunk size '5': invalid chunk extension"},
    {"extension_with_blank", "5;a b\r\nhello\r\n0\r\n\r\n",
     "Invalid chunk size '5': invalid chunk extension"},
    {"extension_open_quote", "5;a=\"x\r\nhello\r\n0\r\n\r\n",
     "Invalid chunk size '5': invalid chunk extension"},
    {"extension_empty_value", "5;a=\r\nhello\r\n0\r\n\r\n",
     "Invalid chunk size '5': invalid chunk extension"},
    {"bytes_after_data_not_crlf", "5\r\nhelloXX0\r\n\r\n", "Invalid chunk framing"},
    {"bare_lf_after_data", "5\r\nhello\n0\r\n\r\n", "Invalid chunk framing"},
    {"trailer_not_a_field", "0\r\nnot a field\r\n\r\n", "Invalid chunk trailer line"},
    {"trailer_folded", "0\r\nT: a\r\n b\r\n\r\n", "Invalid chunk trailer line"},
    {"trailer_blank_before_colon", "0\r\nT : a\r\n\r\n", "Invalid chunk trailer line"},
    {"trailer_not_utf8", "0\r\nT: \xff\r\n\r\n", "Invalid chunk trailer line"},
};

// What a relay of `body` on `side` gives, and the bytes it passed on.
std::pair<std::string, std::string> relay(const std::string& body, MessageSide side) {
    asio::io_context io;
    ScriptedStream reader(io.get_executor(), {body});
    ScriptedStream writer(io.get_executor(), {});
    NoWriteLimit limiter;
    ReadBuffer buffer;
    const auto r = run(
        io, stream_http_body(std::nullopt, reader, writer, buffer, limiter, nullptr, nullptr, true, side));
    return {r ? std::string() : r.error().to_string(), writer.written()};
}

TEST(ChunkFraming, RelayAcceptsOnlyTheGrammar) {
    for (const auto& c : kFramingCases) {
        SCOPED_TRACE(c.name);
        const auto [response_error, passed_on] = relay(c.body, MessageSide::Response);
        const std::string refusal = c.refusal;
        if (refusal.empty()) {
            EXPECT_EQ(response_error, "");
            EXPECT_EQ(passed_on, c.body) << "an accepted body leaves exactly as it came";
            continue;
        }
        EXPECT_EQ(response_error, "Invalid HTTP response: " + refusal);
        EXPECT_EQ(relay(c.body, MessageSide::Request).first, "Invalid HTTP request: " + refusal)
            << "a client's broken body is a bad request";
        // What was passed on ends before the faulty part: the body's longest accepted prefix at most.
        EXPECT_TRUE(c.body.starts_with(passed_on));
        EXPECT_LT(passed_on.size(), c.body.size());
    }
}

TEST(ChunkFraming, RelayNeverPassesOnTheBytesAfterDataUnchecked) {
    const auto [error, passed_on] = relay("5\r\nhelloXX0\r\n\r\n", MessageSide::Response);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(passed_on, "5\r\nhello");
}

TEST(ChunkFraming, CollectorAndStrictReaderAgreeWithTheRelay) {
    for (const auto& c : kFramingCases) {
        SCOPED_TRACE(c.name);
        const bool accepted = std::string_view(c.refusal).empty();
        {
            asio::io_context io;
            ScriptedStream reader(io.get_executor(), {c.body});
            ReadBuffer buffer;
            const auto r =
                run(io, collect_http_body_for_breakpoint(std::nullopt, reader, buffer, true,
                                                         max_collected_body_bytes, MessageSide::Request));
            EXPECT_EQ(r.has_value(), accepted) << (r ? "" : r.error().to_string());
            if (!accepted && !r) {
                EXPECT_EQ(r.error().to_string(), std::string("Invalid HTTP request: ") + c.refusal);
            }
        }
        {
            asio::io_context io;
            ScriptedStream reader(io.get_executor(), {c.body});
            ReadBuffer buffer;
            const auto r = run(io, Http1Parser::parse_chunked_body(reader, buffer, 1024));
            EXPECT_EQ(r.has_value(), accepted) << (r ? "" : r.error().to_string());
        }
    }
}

TEST(ChunkFraming, SizeLineGrammar) {
    struct Row {
        std::string_view line;
        std::optional<std::uint64_t> size;
    };
    const Row rows[] = {
        {"0", 0},
        {"ff", 255},
        {"FFFFFFFFFFFFFFFD", 0xFFFFFFFFFFFFFFFDull},
        {"FFFFFFFFFFFFFFFE", std::nullopt},
        {"00000000000000000001", 1},
        {"1;x=\"a\\\\b\"", 1},
        {"1;x=\"\\\x7f\"", std::nullopt},
        {"1;x=\"\xc3\xa9\"", std::nullopt},
        {"-1", std::nullopt},
        {"1\r", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto parsed = parse_chunk_size_line(row.line);
        EXPECT_EQ(parsed.has_value(), row.size.has_value()) << row.line;
        if (parsed && row.size) {
            EXPECT_EQ(parsed->size, *row.size) << row.line;
        }
    }
}

}  // namespace
}  // namespace kestrow::protocols::http1
