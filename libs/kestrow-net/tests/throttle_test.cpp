#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <vector>

#include "kestrow/net/throttle.hpp"
#include "net_test_support.hpp"

namespace kestrow::net {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using Opt = std::optional<std::uint64_t>;

// Time that only moves when the test (or a sleep) moves it; sleeps are recorded, not waited.
class FakeClock final : public ThrottleClock {
  public:
    time_point now() const override { return now_; }
    boost::asio::awaitable<void> sleep_for(nanoseconds wait) const override {
        sleeps_.push_back(wait);
        now_ += wait;
        co_return;
    }
    void advance(nanoseconds by) { now_ += by; }

    mutable time_point now_{seconds(1000)};
    mutable std::vector<nanoseconds> sleeps_;
};

struct WithBurstRow {
    const char* name;
    Opt rate, burst;
    Opt expected_rate, expected_burst;
};

TEST(ThrottleConfigTest, WithBurstNormalisesEachDirection) {
    const WithBurstRow rows[] = {
        {"zero rate is unlimited and drops the burst", 0, 100, std::nullopt, std::nullopt},
        {"absent rate is unlimited", std::nullopt, 100, std::nullopt, std::nullopt},
        {"zero burst is dropped", 64, 0, 64, std::nullopt},
        {"burst below the rate becomes the rate", 64, 10, 64, 64},
        {"burst above the rate is kept", 64, 128, 64, 128},
        {"rate alone", 64, std::nullopt, 64, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto request_side = ThrottleConfig::with_burst(row.rate, row.burst, std::nullopt, std::nullopt);
        EXPECT_EQ(request_side.request_kbps, row.expected_rate);
        EXPECT_EQ(request_side.request_burst_kbps, row.expected_burst);
        EXPECT_FALSE(request_side.response_kbps.has_value());
        const auto response_side =
            ThrottleConfig::with_burst(std::nullopt, std::nullopt, row.rate, row.burst);
        EXPECT_EQ(response_side.response_kbps, row.expected_rate);
        EXPECT_EQ(response_side.response_burst_kbps, row.expected_burst);
    }
}

TEST(ThrottleConfigTest, MergeOverLetsSelfWinPerDirection) {
    struct Row {
        const char* name;
        ThrottleConfig self, other, expected;
    };
    const Row rows[] = {
        {"other fills a missing request rate",
         {std::nullopt, std::nullopt, 10, std::nullopt},
         {20, std::nullopt, 30, std::nullopt},
         {20, std::nullopt, 10, std::nullopt}},
        {"self's burst wins over other's and is raised to other's rate",
         {std::nullopt, 5, std::nullopt, std::nullopt},
         {20, 40, std::nullopt, std::nullopt},
         {20, 20, std::nullopt, std::nullopt}},
        {"self's burst above the rate is kept",
         {std::nullopt, 50, std::nullopt, std::nullopt},
         {20, 40, std::nullopt, std::nullopt},
         {20, 50, std::nullopt, std::nullopt}},
        {"both rates absent is unlimited, burst dropped",
         {std::nullopt, 50, std::nullopt, std::nullopt},
         {std::nullopt, 40, std::nullopt, std::nullopt},
         {}},
        {"self's rate wins",
         {8, std::nullopt, std::nullopt, std::nullopt},
         {20, 40, std::nullopt, std::nullopt},
         {8, 40, std::nullopt, std::nullopt}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ThrottleConfig::merge_over(row.self, row.other), row.expected);
    }
}

TEST(ThrottleConfigTest, DebugTextNamesTheFieldsInOrder) {
    EXPECT_EQ(rules::debug_text(ThrottleConfig{64, std::nullopt, 8, 16}),
              "ThrottleConfig { request_kbps: Some(64), request_burst_kbps: None, response_kbps: Some(8), "
              "response_burst_kbps: Some(16) }");
}

TEST(ThrottleLimiterTest, ConvertsKilobitsAndSaturates) {
    EXPECT_EQ(kbps_to_bytes_per_second(1), 125u);
    EXPECT_EQ(kbps_to_bytes_per_second(64), 8000u);
    EXPECT_EQ(kbps_to_bytes_per_second(UINT64_MAX / 10), 2305843009213693951u);
    EXPECT_EQ(kbps_to_bytes_per_second(UINT64_MAX), 2305843009213693951u);
}

TEST(ThrottleLimiterTest, BuildsBucketsFromConfiguration) {
    const FakeClock clock;
    struct Row {
        const char* name;
        ThrottleConfig config;
        std::uint64_t rate, capacity;
    };
    const Row rows[] = {
        {"1 kbit/s: 125 B/s, 8192-byte floor", {std::nullopt, std::nullopt, 1, std::nullopt}, 125, 8192},
        {"64 kbit/s without burst holds two seconds",
         {std::nullopt, std::nullopt, 64, std::nullopt},
         8000,
         16000},
        {"64 kbit/s with burst 64 holds 8000, no floor", {std::nullopt, std::nullopt, 64, 64}, 8000, 8000},
        {"8 kbit/s without burst holds 8192", {std::nullopt, std::nullopt, 8, std::nullopt}, 1000, 8192},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto limiter = ThrottleLimiter::from_response_config(&row.config, clock);
        ASSERT_TRUE(limiter.enabled());
        EXPECT_EQ(limiter.bucket()->rate, row.rate);
        EXPECT_EQ(limiter.bucket()->capacity, row.capacity);
        EXPECT_EQ(limiter.bucket()->tokens, row.capacity);
        // The request direction of a response-only limit stays open.
        EXPECT_FALSE(ThrottleLimiter::from_request_config(&row.config, clock).enabled());
    }
    EXPECT_FALSE(ThrottleLimiter::from_request_config(std::optional<ThrottleConfig>{}, clock).enabled());
    // A hand-built rate of 0 is no limit rather than an endless wait.
    const ThrottleConfig zero{0, 10, std::nullopt, std::nullopt};
    EXPECT_FALSE(ThrottleLimiter::from_request_config(&zero, clock).enabled());
    EXPECT_FALSE(ThrottleLimiter::create(false, 1000, clock).enabled());
    EXPECT_EQ(ThrottleLimiter::create(true, 10000, clock).bucket()->capacity, 20000u);
}

TEST(ThrottleLimiterTest, DisabledLimiterNeverWaits) {
    ThrottleLimiter limiter;
    net_testing::run(limiter.consume(1'000'000'000));
    EXPECT_FALSE(limiter.enabled());
}

TEST(ThrottleLimiterTest, FullBucketPassesWithoutWaiting) {
    const FakeClock clock;
    auto limiter = ThrottleLimiter::create(true, 125, clock);
    net_testing::run(limiter.consume(0));
    net_testing::run(limiter.consume(8192));
    EXPECT_TRUE(clock.sleeps_.empty());
    EXPECT_EQ(limiter.bucket()->tokens, 0u);
    net_testing::run(limiter.consume(0));  // an empty bucket still lets zero bytes pass at once
    EXPECT_TRUE(clock.sleeps_.empty());
}

TEST(ThrottleLimiterTest, EmptyBucketWaitsForTheShortfall) {
    FakeClock clock;
    auto limiter = ThrottleLimiter::create(true, 125, clock);
    net_testing::run(limiter.consume(8192));
    net_testing::run(limiter.consume(250));
    ASSERT_EQ(clock.sleeps_.size(), 1u);
    EXPECT_EQ(clock.sleeps_[0], seconds(2));
    EXPECT_EQ(limiter.bucket()->tokens, 0u);
}

TEST(ThrottleLimiterTest, OversizedWriteWaitsForItsExcessAndLeavesNoDebt) {
    FakeClock clock;
    auto limiter = ThrottleLimiter::create(true, 1000, clock);  // capacity 8192
    net_testing::run(limiter.consume(3 * 8192));
    ASSERT_EQ(clock.sleeps_.size(), 1u);
    EXPECT_EQ(clock.sleeps_[0], nanoseconds(16'384'000'000));  // twice the capacity at 1000 B/s
    EXPECT_EQ(limiter.bucket()->tokens, 0u);
    // The next second's bytes pass again without a debt to pay off first.
    clock.advance(seconds(1));
    net_testing::run(limiter.consume(1000));
    EXPECT_EQ(clock.sleeps_.size(), 1u);
}

TEST(ThrottleLimiterTest, PartialBytesKeepAccruing) {
    FakeClock clock;
    auto bucket = TokenBucket::full(125, 8192, clock);
    bucket.tokens = 0;
    const auto start = bucket.last_refill;
    clock.advance(std::chrono::milliseconds(5));  // 0.625 bytes
    bucket.refill();
    EXPECT_EQ(bucket.tokens, 0u);
    EXPECT_EQ(bucket.last_refill, start);
    clock.advance(std::chrono::milliseconds(5));  // 1.25 bytes since the last real refill
    bucket.refill();
    EXPECT_EQ(bucket.tokens, 1u);
    EXPECT_EQ(bucket.last_refill, clock.now());
}

TEST(ThrottleLimiterTest, TryConsumeReportsTheWaitWithoutTaking) {
    FakeClock clock;
    auto bucket = TokenBucket::full(1000, 8192, clock);
    bucket.tokens = 100;
    const auto wait = bucket.try_consume(600);
    ASSERT_TRUE(wait.has_value());
    EXPECT_EQ(*wait, std::chrono::milliseconds(500));
    EXPECT_EQ(bucket.tokens, 100u);
    EXPECT_FALSE(bucket.try_consume(100).has_value());
    EXPECT_EQ(bucket.tokens, 0u);
}

}  // namespace
}  // namespace kestrow::net
