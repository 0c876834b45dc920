#include <gtest/gtest.h>

#include <string>

#include "kestrow/metrics/stage_timing.hpp"
#include "kestrow/metrics/timing.hpp"

namespace kestrow::metrics {
namespace {

using utils::Json;

Timing counting_timing() {
    return Timing{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
}

constexpr const char* kCountingJson =
    R"({"timestamp_accepted_ms":1,"timestamp_mitm_cert_ready_ms":2,"timestamp_upstream_connect_start_ms":3,)"
    R"("timestamp_upstream_connected_ms":4,"timestamp_tls_handshake_start_ms":5,"timestamp_tls_handshake_end_ms":6,)"
    R"("dns_ms":7,"tcp_ms":8,"tls_ms":9,"ttfb_ms":10,"download_ms":11,"total_ms":12})";

TEST(TimingJson, WritesTwelveKeysInOrder) {
    EXPECT_EQ(utils::to_json_text(counting_timing()), kCountingJson);
    const Json zero = utils::to_json_value(Timing{});
    ASSERT_EQ(zero.size(), 12u);
    for (const auto& [key, value] : zero.items()) {
        EXPECT_EQ(value, 0) << key;
    }
}

TEST(TimingJson, ReadsBackWhatItWrites) {
    const auto read = read_timing_json(kCountingJson);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, counting_timing());
}

TEST(TimingJson, ReadsArrayOfTwelve) {
    const auto read = read_timing_json("[1,2,3,4,5,6,7,8,9,10,11,12]");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, counting_timing());
}

struct BadTimingRow {
    const char* name;
    std::string text;
    std::string error_contains;
};

class TimingJsonErrors : public ::testing::TestWithParam<BadTimingRow> {};

TEST_P(TimingJsonErrors, RefusesWithTheReadersMessage) {
    const auto read = read_timing_json(GetParam().text);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(GetParam().error_contains), std::string::npos) << read.error();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TimingJsonErrors,
    ::testing::Values(
        BadTimingRow{"only_dns", R"({"dns_ms":1})", "missing field `timestamp_accepted_ms`"},
        BadTimingRow{"short_array", "[1,2,3]", "invalid length 3, expected struct Timing with 12 elements"},
        BadTimingRow{"long_array", "[1,2,3,4,5,6,7,8,9,10,11,12,13]",
                     "invalid length 13, expected fewer elements in array"},
        BadTimingRow{"negative", "[-1,2,3,4,5,6,7,8,9,10,11,12]",
                     "invalid value: integer `-1`, expected u64"},
        BadTimingRow{"fraction", "[1.5,2,3,4,5,6,7,8,9,10,11,12]", "invalid type: floating point"},
        BadTimingRow{"text", R"("x")", "invalid type: string \"x\", expected struct Timing"},
        BadTimingRow{"text_number", R"([1,2,3,4,5,6,7,8,9,10,11,"12"])",
                     "invalid type: string \"12\", expected u64"},
        BadTimingRow{"repeated", std::string(kCountingJson).replace(1, 0, R"("dns_ms":3,)"),
                     "duplicate field `dns_ms`"},
        BadTimingRow{"not_json", "{", "parse error"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(TimingJson, UnknownKeysAreIgnored) {
    std::string text = kCountingJson;
    text.replace(1, 0, R"("extra":1,)");
    const auto read = read_timing_json(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, counting_timing());
}

TEST(StageTimingJson, WritesNullForAbsentValues) {
    StageTiming stage;
    stage.dns_ms = 1;
    stage.total_ms = 9;
    stage.started_at_ms = 1000;
    EXPECT_EQ(
        utils::to_json_text(stage),
        R"({"dns_ms":1,"tcp_ms":null,"tls_ms":null,"ttfb_ms":null,"download_ms":null,"total_ms":9,)"
        R"("started_at_ms":1000,"completed_at_ms":null,"tcp_started_at_ms":null,"tcp_completed_at_ms":null,)"
        R"("tls_started_at_ms":null,"tls_completed_at_ms":null})");
}

}  // namespace
}  // namespace kestrow::metrics
