#include <gtest/gtest.h>

#include <optional>

#include "kestrow/metrics/testing/fake_timing_clock.hpp"
#include "kestrow/metrics/timing_collector.hpp"

namespace kestrow::metrics {
namespace {

using testing::FakeTimingClock;

struct DerivationRow {
    const char* name;
    std::optional<std::uint64_t> dns, tcp, tls, ttfb, download, total;
    std::uint64_t open_for_ms;
    std::uint64_t want_ttfb, want_download, want_total;
};

class TimingDerivation : public ::testing::TestWithParam<DerivationRow> {};

TEST_P(TimingDerivation, DerivesTtfbDownloadAndTotal) {
    const DerivationRow& row = GetParam();
    FakeTimingClock clock;
    TimingCollector collector(clock);
    collector.dns.duration_ms = row.dns;
    collector.tcp.duration_ms = row.tcp;
    collector.tls.duration_ms = row.tls;
    collector.ttfb.duration_ms = row.ttfb;
    collector.download.duration_ms = row.download;
    collector.total_ms = row.total;
    clock.advance_ms(row.open_for_ms);

    const Timing timing = collector.to_timing();
    EXPECT_EQ(timing.ttfb_ms, row.want_ttfb);
    EXPECT_EQ(timing.download_ms, row.want_download);
    EXPECT_EQ(timing.total_ms, row.want_total);
    EXPECT_LE(timing.download_ms, timing.total_ms);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, TimingDerivation,
    ::testing::Values(DerivationRow{"all_stages", 5, 10, 20, 40, 30, 100, 0, 40, 25, 100},
                      DerivationRow{"download_and_total", {}, {}, {}, {}, 30, 100, 0, 70, 30, 100},
                      DerivationRow{"connect_and_download", 5, 10, 20, {}, 30, 100, 0, 70, 0, 100},
                      DerivationRow{"nothing_open_250", {}, {}, {}, {}, {}, {}, 250, 250, 0, 250},
                      DerivationRow{"nothing_total_zero", {}, {}, {}, {}, {}, 0, 0, 0, 0, 0},
                      DerivationRow{"download_longer_than_total", 5, 5, 0, 10, 500, 100, 0, 10, 80, 100},
                      DerivationRow{"total_below_connect", 50, 50, 50, {}, {}, 20, 0, 20, 0, 20}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(TimingCollector, FreshCollectorReportsOnlyAcceptedTotalAndTtfb) {
    FakeTimingClock clock(5'000);
    TimingCollector collector(clock);
    clock.advance_ms(42);

    Timing want;
    want.timestamp_accepted_ms = 5'000;
    want.total_ms = 42;
    want.ttfb_ms = 42;
    EXPECT_EQ(collector.to_timing(), want);

    const StageTiming stage = collector.to_stage_timing();
    EXPECT_EQ(stage.started_at_ms, 5'000u);
    EXPECT_EQ(stage.total_ms, 42u);
    EXPECT_EQ(stage.dns_ms, 0u);
    EXPECT_FALSE(stage.completed_at_ms);
    EXPECT_FALSE(stage.tcp_started_at_ms);
    EXPECT_FALSE(stage.tcp_completed_at_ms);
    EXPECT_FALSE(stage.tls_started_at_ms);
    EXPECT_FALSE(stage.tls_completed_at_ms);
}

TEST(TimingCollector, RecordStageDurationKeepsAKnownStart) {
    FakeTimingClock clock(10'000);
    TimingCollector collector(clock);
    collector.tls.start_ms = 9'000;
    clock.advance_ms(100);
    collector.record_stage_duration(TimingStage::Tls, 30);
    EXPECT_EQ(collector.tls.start_ms, 9'000u);
    EXPECT_EQ(collector.tls.end_ms, 10'100u);
    EXPECT_EQ(collector.tls.duration_ms, 30u);

    collector.record_stage_duration(TimingStage::Dns, 30);
    EXPECT_EQ(collector.dns.start_ms, 10'070u);  // back-dated from the end
}

TEST(TimingCollector, RecordStageDurationSaturatesTheBackDatedStart) {
    FakeTimingClock clock(10);
    TimingCollector collector(clock);
    collector.record_stage_duration(TimingStage::Tcp, 500);
    EXPECT_EQ(collector.tcp.start_ms, 0u);
}

TEST(TimingCollector, CompleteTtfbWithoutStartSetsStampsButNoDuration) {
    FakeTimingClock clock(1'000);
    TimingCollector collector(clock);
    clock.advance_ms(70);
    collector.complete_ttfb();
    EXPECT_EQ(collector.ttfb.end_ms, 1'070u);
    EXPECT_TRUE(collector.ttfb.end_instant);
    EXPECT_FALSE(collector.ttfb.duration_ms);
    EXPECT_EQ(collector.to_timing().ttfb_ms, 70u);  // derived from the total
}

TEST(TimingCollector, TtfbAndDownloadMeasuredOnTheMonotonicClock) {
    FakeTimingClock clock;
    TimingCollector collector(clock);
    clock.advance_ms(5);
    collector.start_ttfb();
    clock.advance_ms(40);
    collector.complete_ttfb();
    collector.start_download();
    clock.advance_ms(25);
    collector.complete_stage(TimingStage::Download);
    collector.complete();

    const Timing timing = collector.to_timing();
    EXPECT_EQ(timing.ttfb_ms, 40u);
    EXPECT_EQ(timing.download_ms, 25u);
    EXPECT_EQ(timing.total_ms, 70u);
    EXPECT_EQ(collector.completed_at_ms, clock.wall_now_ms());
}

TEST(TimingCollector, RecordDnsTcpStampsBothAtTheCall) {
    FakeTimingClock clock(2'000);
    TimingCollector collector(clock);
    collector.record_dns_tcp(3, 7);
    EXPECT_EQ(collector.dns.end_ms, 2'000u);
    EXPECT_EQ(collector.tcp.end_ms, 2'000u);
    EXPECT_EQ(collector.tcp.start_ms, 1'993u);
    const Timing timing = collector.to_timing();
    EXPECT_EQ(timing.dns_ms, 3u);
    EXPECT_EQ(timing.tcp_ms, 7u);
    EXPECT_EQ(timing.timestamp_upstream_connect_start_ms, 1'993u);
    EXPECT_EQ(timing.timestamp_upstream_connected_ms, 2'000u);
}

TEST(TimingCollector, CompleteWithDurationUsesTheGivenTotal) {
    FakeTimingClock clock;
    TimingCollector collector(clock);
    clock.advance_ms(999);
    collector.complete_with_duration(123);
    EXPECT_EQ(collector.to_timing().total_ms, 123u);
    collector.complete();  // a second completion overwrites
    EXPECT_EQ(collector.to_timing().total_ms, 999u);
}

TEST(TimingCollector, ApplyAllZeroTimingChangesNothing) {
    FakeTimingClock clock(7'000);
    TimingCollector collector(clock);
    collector.apply_timing(Timing{});
    EXPECT_FALSE(collector.dns.duration_ms);
    EXPECT_FALSE(collector.tcp.end_ms);
    EXPECT_FALSE(collector.total_ms);
    EXPECT_FALSE(collector.completed_at_ms);
    EXPECT_EQ(collector.started_at_ms, 7'000u);
}

TEST(TimingCollector, ApplyTotalSetsCompletionFromTheCreationStamp) {
    FakeTimingClock clock(7'000);
    TimingCollector collector(clock);
    clock.advance_ms(3);
    Timing timing;
    timing.total_ms = 500;
    collector.apply_timing(timing);
    EXPECT_EQ(collector.total_ms, 500u);
    EXPECT_EQ(collector.completed_at_ms, 7'500u);
}

TEST(TimingCollector, ApplyTimingStampsOverwriteBackDatedOnes) {
    FakeTimingClock clock(50'000);
    TimingCollector collector(clock);
    Timing timing;
    timing.timestamp_accepted_ms = 1;  // never taken
    timing.dns_ms = 4;
    timing.tcp_ms = 6;
    timing.tls_ms = 8;
    timing.timestamp_upstream_connect_start_ms = 40'000;
    timing.timestamp_upstream_connected_ms = 40'006;
    timing.timestamp_tls_handshake_start_ms = 40'010;
    timing.timestamp_tls_handshake_end_ms = 40'018;
    timing.timestamp_mitm_cert_ready_ms = 40'020;
    timing.ttfb_ms = 12;
    timing.download_ms = 9;
    collector.apply_timing(timing);

    const Timing out = collector.to_timing();
    EXPECT_EQ(out.timestamp_accepted_ms, 50'000u);
    EXPECT_EQ(out.timestamp_upstream_connect_start_ms, 40'000u);
    EXPECT_EQ(out.timestamp_upstream_connected_ms, 40'006u);
    EXPECT_EQ(out.timestamp_tls_handshake_start_ms, 40'010u);
    EXPECT_EQ(out.timestamp_tls_handshake_end_ms, 40'018u);
    EXPECT_EQ(out.timestamp_mitm_cert_ready_ms, 40'020u);
    EXPECT_EQ(out.dns_ms, 4u);
    EXPECT_EQ(out.tcp_ms, 6u);
    EXPECT_EQ(out.tls_ms, 8u);
    EXPECT_EQ(out.ttfb_ms, 12u);
    EXPECT_EQ(collector.dns.start_ms, 49'996u);
}

}  // namespace
}  // namespace kestrow::metrics
