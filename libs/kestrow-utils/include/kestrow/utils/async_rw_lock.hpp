#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace kestrow::utils {

namespace detail {
class AsyncRwLockCore;
}

// A read-write lock that may be held across `co_await`: many shared holders or one unique holder.
//
// Fairness: once anyone waits, newcomers queue behind them, and the queue is served in order
// (a run of readers at its head is let in together). So a steady flow of readers never starves
// a writer, and a writer never starves the readers queued before the next writer. Thread-safe on
// a multi-threaded io_context; a cancelled waiter leaves the queue and gets
// boost::system::system_error(operation_aborted).
class AsyncRwLock {
  public:
    // Shared ownership until destroyed or unlock() is called.
    class SharedGuard {
      public:
        SharedGuard() = default;
        SharedGuard(SharedGuard&& other) noexcept = default;
        SharedGuard& operator=(SharedGuard&& other) noexcept;
        SharedGuard(const SharedGuard&) = delete;
        SharedGuard& operator=(const SharedGuard&) = delete;
        ~SharedGuard();

        void unlock();
        bool owns_lock() const { return core_ != nullptr; }

      private:
        friend class AsyncRwLock;
        explicit SharedGuard(std::shared_ptr<detail::AsyncRwLockCore> core) : core_(std::move(core)) {}
        std::shared_ptr<detail::AsyncRwLockCore> core_;
    };

    // Unique ownership until destroyed or unlock() is called.
    class UniqueGuard {
      public:
        UniqueGuard() = default;
        UniqueGuard(UniqueGuard&& other) noexcept = default;
        UniqueGuard& operator=(UniqueGuard&& other) noexcept;
        UniqueGuard(const UniqueGuard&) = delete;
        UniqueGuard& operator=(const UniqueGuard&) = delete;
        ~UniqueGuard();

        void unlock();
        bool owns_lock() const { return core_ != nullptr; }

      private:
        friend class AsyncRwLock;
        explicit UniqueGuard(std::shared_ptr<detail::AsyncRwLockCore> core) : core_(std::move(core)) {}
        std::shared_ptr<detail::AsyncRwLockCore> core_;
    };

    AsyncRwLock();
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;
    ~AsyncRwLock();

    // Waits for shared (read) access.
    boost::asio::awaitable<SharedGuard> lock_shared();
    // Waits for unique (write) access.
    boost::asio::awaitable<UniqueGuard> lock();

    // Take access at once when that is possible without overtaking a waiter.
    std::optional<SharedGuard> try_lock_shared();
    std::optional<UniqueGuard> try_lock();

  private:
    std::shared_ptr<detail::AsyncRwLockCore> core_;
};

}  // namespace kestrow::utils
