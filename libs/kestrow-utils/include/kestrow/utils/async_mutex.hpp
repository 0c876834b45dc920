#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace kestrow::utils {

namespace detail {
class AsyncMutexCore;
}

// A mutual-exclusion lock that may be held across `co_await`.
//
// Waiters are served first come, first served: an unlock hands the lock straight to the oldest
// waiter, so no newcomer can overtake it. Thread-safe on a multi-threaded io_context. A waiter
// whose operation is cancelled (a time limit, a cancelled task) leaves the queue and gets
// boost::system::system_error(operation_aborted).
class AsyncMutex {
  public:
    // Owns the lock until destroyed or unlock() is called; movable, not copyable.
    class Guard {
      public:
        Guard() = default;
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

        void unlock();
        bool owns_lock() const { return core_ != nullptr; }

      private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<detail::AsyncMutexCore> core) : core_(std::move(core)) {}
        std::shared_ptr<detail::AsyncMutexCore> core_;
    };

    AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;
    ~AsyncMutex();

    // Waits for the lock.
    boost::asio::awaitable<Guard> lock();

    // Takes the lock when it is free and nobody waits for it.
    std::optional<Guard> try_lock();

  private:
    std::shared_ptr<detail::AsyncMutexCore> core_;
};

}  // namespace kestrow::utils
