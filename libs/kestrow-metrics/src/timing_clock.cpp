#include "kestrow/metrics/timing_clock.hpp"

namespace kestrow::metrics {
namespace {

class SystemTimingClock final : public TimingClock {
  public:
    MonotonicInstant monotonic_now() const override { return std::chrono::steady_clock::now(); }
    std::uint64_t wall_now_ms() const override { return wall_clock_now_ms(); }
};

}  // namespace

const TimingClock& system_timing_clock() {
    static const SystemTimingClock clock;
    return clock;
}

std::uint64_t wall_clock_now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::uint64_t elapsed_ms_between(MonotonicInstant from, MonotonicInstant to) {
    if (to <= from) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace kestrow::metrics
