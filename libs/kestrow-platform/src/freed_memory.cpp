#include "kestrow/platform/freed_memory.hpp"

#include <malloc.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace kestrow::platform {

std::size_t freed_bytes_held() {
    return ::mallinfo2().fordblks;
}

bool return_freed_memory(std::size_t threshold) {
    if (freed_bytes_held() < threshold)
        return false;
    ::malloc_trim(0);
    return true;
}

FreedMemoryReturn::FreedMemoryReturn()
    : thread_([](const std::stop_token& stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          while (!wake.wait_for(lock, stop, kEvery, [&stop] { return stop.stop_requested(); }))
              return_freed_memory(kThreshold);
      }) {}

}  // namespace kestrow::platform
