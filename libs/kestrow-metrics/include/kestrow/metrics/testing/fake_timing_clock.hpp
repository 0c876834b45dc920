#pragma once

#include <chrono>
#include <cstdint>

#include "kestrow/metrics/timing_clock.hpp"

namespace kestrow::metrics::testing {

// A clock that only moves when a test tells it to; both clocks advance together.
class FakeTimingClock final : public TimingClock {
  public:
    explicit FakeTimingClock(std::uint64_t wall_start_ms = 1'700'000'000'000) : wall_ms_(wall_start_ms) {}

    MonotonicInstant monotonic_now() const override { return mono_; }
    std::uint64_t wall_now_ms() const override { return wall_ms_; }

    void advance_ms(std::uint64_t ms) {
        mono_ += std::chrono::milliseconds(ms);
        wall_ms_ += ms;
    }

  private:
    MonotonicInstant mono_{std::chrono::hours(1)};
    std::uint64_t wall_ms_;
};

}  // namespace kestrow::metrics::testing
