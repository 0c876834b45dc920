#pragma once

#include <chrono>
#include <cstdint>

namespace kestrow::metrics {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// The two clocks a timing collector reads. Production code uses the system clock; tests hand in a
// fake so that durations and stamps are exact instead of "about right".
class TimingClock {
  public:
    virtual ~TimingClock() = default;
    // Monotonic time, used only for durations between two points of one collector's life.
    virtual MonotonicInstant monotonic_now() const = 0;
    // Wall-clock milliseconds since the Unix epoch; 0 when the clock reads before the epoch.
    virtual std::uint64_t wall_now_ms() const = 0;
};

// The process's real clocks (steady_clock and system_clock).
const TimingClock& system_timing_clock();

// Wall-clock milliseconds since the Unix epoch (whole seconds * 1000 + sub-second ms, truncated);
// 0 before the epoch.
std::uint64_t wall_clock_now_ms();

// Whole milliseconds from `from` to `to`, truncated; 0 when `to` is earlier.
std::uint64_t elapsed_ms_between(MonotonicInstant from, MonotonicInstant to);

// a - b, or 0 when b > a.
constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

// a + b, or the largest value when the sum would wrap.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace kestrow::metrics
