#pragma once

#include <chrono>
#include <cstdint>

namespace kestrow::protocols::shared {

// Whole milliseconds since `started_at` (0 when the clock shows none passed).
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started_at) noexcept;

}  // namespace kestrow::protocols::shared
