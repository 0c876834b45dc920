#include "short_lock.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrow::platform {
namespace {

// Long enough to outlast a holder copying a log line; short enough that a waiter whose holder was
// preempted soon goes to sleep instead of burning its time slice.
constexpr int kShortLockSpins = 200;

void short_lock_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

}  // namespace

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void ShortLock::lock_contended() noexcept {
    for (int spin = 0; spin < kShortLockSpins; ++spin) {
        if (state_.load(std::memory_order_relaxed) == kFree && try_lock())
            return;
        short_lock_relax();
    }
    // From here on the lock is taken as "held with sleepers" (even when nobody else sleeps), so that
    // no sleeper is forgotten; at worst one wake-up too many.
    while (state_.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree) {
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state_), FUTEX_WAIT_PRIVATE, kHeldWithSleepers,
                  nullptr, nullptr, 0);
    }
}

void ShortLock::wake_one() noexcept {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
              0);
}

}  // namespace kestrow::platform
