#include "kestrow/net/throttle.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrow::net {

namespace {

constexpr std::uint64_t kMinimumDefaultCapacity = 8192;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

class SteadyThrottleClock final : public ThrottleClock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }

    boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds wait) const override {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        timer.expires_after(wait);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
};

// Double to u64 the way a saturating float-to-int cast behaves: NaN and negatives give 0,
// anything at or past 2^64 gives the maximum, everything else is truncated toward zero.
std::uint64_t saturating_u64(double value) {
    if (std::isnan(value) || value <= 0.0)
        return 0;
    if (value >= 18446744073709551616.0)
        return kU64Max;
    return static_cast<std::uint64_t>(value);
}

}  // namespace

const ThrottleClock& steady_throttle_clock() {
    static const SteadyThrottleClock clock;
    return clock;
}

std::uint64_t kbps_to_bytes_per_second(std::uint64_t kbps) {
    std::uint64_t bits = 0;
    if (__builtin_mul_overflow(kbps, std::uint64_t{1000}, &bits))
        bits = kU64Max;
    return bits / 8;
}

TokenBucket TokenBucket::full(std::uint64_t rate, std::uint64_t capacity, const ThrottleClock& clock) {
    return TokenBucket{rate, capacity, capacity, clock.now(), &clock};
}

std::uint64_t TokenBucket::default_capacity(std::uint64_t rate) {
    const std::uint64_t doubled = rate > kU64Max / 2 ? kU64Max : rate * 2;
    return std::max(doubled, kMinimumDefaultCapacity);
}

void TokenBucket::refill() {
    const auto now = clock->now();
    const auto elapsed = now > last_refill ? now - last_refill : ThrottleClock::time_point::duration::zero();
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole_seconds);
    const double seconds =
        static_cast<double>(whole_seconds.count()) + static_cast<double>(nanos.count()) / 1e9;
    const std::uint64_t earned = saturating_u64(seconds * static_cast<double>(rate));
    if (earned == 0)
        return;  // keep accruing: the partial byte is not thrown away yet
    tokens = (earned > capacity || tokens > capacity - earned) ? capacity : tokens + earned;
    last_refill = now;
}

std::optional<std::chrono::nanoseconds> TokenBucket::try_consume(std::uint64_t n) {
    refill();
    if (tokens >= n) {
        tokens -= n;
        return std::nullopt;
    }
    const double wait_seconds = static_cast<double>(n - tokens) / static_cast<double>(rate);
    // nearbyint under the default rounding mode rounds half to even.
    const double wait_nanos = std::nearbyint(wait_seconds * 1e9);
    const auto max_nanos = static_cast<double>(std::numeric_limits<std::chrono::nanoseconds::rep>::max());
    if (std::isnan(wait_nanos) || wait_nanos >= max_nanos)
        return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(wait_nanos));
}

ThrottleLimiter ThrottleLimiter::for_direction(const std::optional<std::uint64_t>& kbps,
                                               const std::optional<std::uint64_t>& burst_kbps,
                                               const ThrottleClock& clock) {
    ThrottleLimiter limiter;
    // A rate of 0 cannot come from with_burst or merge_over, but a configuration built by hand may
    // hold one; it means "not limited" there too, never "wait forever".
    if (!kbps || *kbps == 0)
        return limiter;
    const std::uint64_t rate = kbps_to_bytes_per_second(*kbps);
    std::uint64_t capacity = TokenBucket::default_capacity(rate);
    if (burst_kbps) {
        // A configured burst is taken as it stands, without the 8192-byte floor.
        const std::uint64_t burst = kbps_to_bytes_per_second(*burst_kbps);
        if (burst > 0)
            capacity = burst;
    }
    limiter.bucket_ = TokenBucket::full(rate, capacity, clock);
    return limiter;
}

ThrottleLimiter ThrottleLimiter::from_request_config(const ThrottleConfig* config,
                                                     const ThrottleClock& clock) {
    if (config == nullptr)
        return {};
    return for_direction(config->request_kbps, config->request_burst_kbps, clock);
}

ThrottleLimiter ThrottleLimiter::from_response_config(const ThrottleConfig* config,
                                                      const ThrottleClock& clock) {
    if (config == nullptr)
        return {};
    return for_direction(config->response_kbps, config->response_burst_kbps, clock);
}

ThrottleLimiter ThrottleLimiter::create(bool enabled, std::uint64_t bytes_per_second,
                                        const ThrottleClock& clock) {
    ThrottleLimiter limiter;
    if (!enabled)
        return limiter;
    // The bucket divides by its rate; a rate of 0 would mean waiting forever.
    const std::uint64_t rate = std::max<std::uint64_t>(bytes_per_second, 1);
    limiter.bucket_ = TokenBucket::full(rate, TokenBucket::default_capacity(rate), clock);
    return limiter;
}

boost::asio::awaitable<void> ThrottleLimiter::consume(std::uint64_t n) {
    if (!bucket_)
        co_return;
    const auto wait = bucket_->try_consume(n);
    if (!wait)
        co_return;
    // One wait for the whole shortfall, then take what is there; no second attempt and no debt.
    co_await bucket_->clock->sleep_for(*wait);
    bucket_->refill();
    bucket_->tokens = bucket_->tokens >= n ? bucket_->tokens - n : 0;
}

}  // namespace kestrow::net
