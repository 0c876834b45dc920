#pragma once

#include <cstdint>

namespace kestrow::core {

// Wall-clock milliseconds since the Unix epoch; 0 when the clock reads before the epoch.
std::uint64_t current_timestamp_ms();

// The same clock in whole seconds; 0 before the epoch.
std::uint64_t current_timestamp();

}  // namespace kestrow::core
