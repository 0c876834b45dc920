#pragma once

#include <chrono>
#include <cstddef>
#include <thread>

namespace kestrow::platform {

// For the C library's allocator (a program linked with jemalloc has it return freed memory by itself).

// Bytes the allocator holds as free: memory the program has released but that still counts as the
// process's own.
std::size_t freed_bytes_held();

// Hands free memory back to the system when more than `threshold` bytes of it are held; says
// whether it did. Under steady load the connection threads' allocator arenas keep the free space of
// their busiest moments, in pieces between live blocks, so the resident size would otherwise only
// ever grow towards the sum of every thread's peak.
bool return_freed_memory(std::size_t threshold);

// Runs return_freed_memory on a timer until it goes.
class FreedMemoryReturn {
  public:
    static constexpr std::chrono::seconds kEvery{5};
    static constexpr std::size_t kThreshold = 64 * 1024 * 1024;

    FreedMemoryReturn();

  private:
    std::jthread thread_;
};

}  // namespace kestrow::platform
