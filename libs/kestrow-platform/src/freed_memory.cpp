#include "kestrow/platform/freed_memory.hpp"

#include <malloc.h>

#include "run_every.hpp"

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
    : thread_(run_every(kEvery, [] { return_freed_memory(kThreshold); })) {}

}  // namespace kestrow::platform
