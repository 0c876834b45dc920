#pragma once

#include <atomic>
#include <cstdint>

namespace kestrow::platform {

// A lock for critical sections of a few dozen instructions taken by many threads at once (the log
// queues). A waiter spins briefly before it sleeps, and unlocking makes a system call only when a
// thread sleeps: with a plain mutex most contended takes and releases went through the kernel,
// which cost far more than the copy the lock guards. Not recursive; no fairness.
class ShortLock {
  public:
    ShortLock() = default;
    ShortLock(const ShortLock&) = delete;
    ShortLock& operator=(const ShortLock&) = delete;

    bool try_lock() noexcept {
        std::uint32_t expected = kFree;
        return state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void lock() noexcept {
        if (!try_lock())
            lock_contended();
    }
    void unlock() noexcept {
        if (state_.exchange(kFree, std::memory_order_release) == kHeldWithSleepers)
            wake_one();
    }

  private:
    static constexpr std::uint32_t kFree = 0;
    static constexpr std::uint32_t kHeld = 1;
    // Held, and some thread may sleep on the lock: the holder wakes one when it lets go.
    static constexpr std::uint32_t kHeldWithSleepers = 2;

    void lock_contended() noexcept;
    void wake_one() noexcept;

    std::atomic<std::uint32_t> state_{kFree};
};

}  // namespace kestrow::platform
