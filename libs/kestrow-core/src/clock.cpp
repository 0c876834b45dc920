#include "kestrow/core/clock.hpp"

#include "kestrow/metrics/timing_clock.hpp"

namespace kestrow::core {

std::uint64_t current_timestamp_ms() {
    return metrics::wall_clock_now_ms();
}

std::uint64_t current_timestamp() {
    return metrics::wall_clock_now_ms() / 1000;
}

}  // namespace kestrow::core
