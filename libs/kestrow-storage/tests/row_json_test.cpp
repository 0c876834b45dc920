// The row's header and timing columns are the same text the general JSON writer gives for the same
// values: plain, escaped and non-UTF-8 header texts, and timings from zero to the largest number.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

#include "kestrow/utils/json_codec.hpp"
#include "row_json.hpp"

namespace kestrow::storage {
namespace {

TEST(RowJson, HeaderColumnsMatchTheGeneralWriter) {
    const std::array<core::HeaderMap, 8> rows{{
        {},
        {{"host", "127.0.0.1:8080"}},
        {{"content-type", "text/html; charset=utf-8"}, {"etag", "\"6766b1ba-400\""}, {"server", "nginx"}},
        {{"x-escapes", "tab\there \\ quote\" newline\n bell\x07"}, {"X-Empty", ""}},
        {{"x-utf8", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"}, {"x-bad", "bad \xFF byte \xC3"}},
        {{"", "empty name"}, {"x-long", std::string(5000, 'v')}},
        // Escapes at every place of a word and in the tail after the last whole word.
        {{"a-quote-in-the-second-word", "0123456789\"12345"},
         {"x-unit-sep", "012345678\x1f"},
         {"x-backslash-tail", "0123456789abcdef\\"},
         {"x-del", "\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f"}},
        {{"x-high-late", "0123456789abcde\xC3\xA9"}, {"x-nul", std::string("ab\0cdefgh", 9)}},
    }};
    for (const auto& headers : rows) {
        EXPECT_EQ(row_json::headers_text(headers), utils::to_json_text(headers));
    }
}

TEST(RowJson, TimingColumnMatchesTheGeneralWriter) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    metrics::Timing every_field;
    std::uint64_t next = 1;
    for (auto* field :
         {&every_field.timestamp_accepted_ms, &every_field.timestamp_mitm_cert_ready_ms,
          &every_field.timestamp_upstream_connect_start_ms, &every_field.timestamp_upstream_connected_ms,
          &every_field.timestamp_tls_handshake_start_ms, &every_field.timestamp_tls_handshake_end_ms,
          &every_field.dns_ms, &every_field.tcp_ms, &every_field.tls_ms, &every_field.ttfb_ms,
          &every_field.download_ms, &every_field.total_ms}) {
        *field = next;
        next *= 37;
    }
    metrics::Timing widest = every_field;
    widest.timestamp_accepted_ms = kMax;
    widest.total_ms = kMax;
    metrics::Timing usual;
    usual.timestamp_accepted_ms = 1781530576123;
    usual.ttfb_ms = 3;
    usual.download_ms = 4;
    usual.total_ms = 9;
    for (const auto& timing : {metrics::Timing{}, every_field, widest, usual}) {
        EXPECT_EQ(row_json::timing_text(timing), utils::to_json_text(timing));
    }
}

TEST(RowJson, ListColumnsMatchTheGeneralWriter) {
    for (const auto& cookies :
         {std::vector<std::string>{}, std::vector<std::string>{"a=1; Path=/", "b=\"2\""}}) {
        EXPECT_EQ(row_json::list_text(cookies), utils::to_json_text(cookies));
    }
}

}  // namespace
}  // namespace kestrow::storage
