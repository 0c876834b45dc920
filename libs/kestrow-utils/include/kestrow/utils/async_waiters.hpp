#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrow::utils::detail {

// The suspension machinery shared by the async mutex, read-write lock, channels and task group.
//
// An owner derives from this class, keeps its own state under `mutex_`, and decides in
// `try_acquire_locked` whether a waiter may go on at once. Releasers take waiters out of the queue
// while holding the mutex and complete them after letting go of it. Waiters are resumed through
// their own executor (never inline in the releaser), keep that executor's work count up while
// they wait, and leave the queue when their operation is cancelled (for instance by a time limit).
//
// Always created through std::make_shared: cancellation handlers hold a weak reference, so a
// late cancellation after the owner is gone does nothing.
class AsyncWaiters : public std::enable_shared_from_this<AsyncWaiters> {
  public:
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

    struct Waiter {
        Handler handler;
        boost::asio::any_io_executor work;  // the waiting coroutine's executor, work-tracked
        std::uint64_t tag = 0;              // owner-defined meaning
        std::uint64_t id = 0;
    };
    using Ready = std::vector<Waiter>;

    AsyncWaiters() = default;
    AsyncWaiters(const AsyncWaiters&) = delete;
    AsyncWaiters& operator=(const AsyncWaiters&) = delete;
    virtual ~AsyncWaiters();

    // Suspends the calling coroutine until `try_acquire_locked(tag)` holds at the start, or until
    // a releaser hands this waiter over. A cancelled wait throws
    // boost::system::system_error(operation_aborted), like any other Asio operation.
    boost::asio::awaitable<void> wait(std::uint64_t tag);

    // Resumes the given waiters with `ec`; call without holding `mutex_`.
    static void complete(Ready& ready, boost::system::error_code ec = {});

  protected:
    // Under `mutex_`: may the waiter with `tag` go on now? If so, the owner records the grant.
    virtual bool try_acquire_locked(std::uint64_t tag) = 0;

    // Under `mutex_`, after a cancelled waiter left the queue: the owner may hand on what that
    // waiter held back (a cancelled writer at the head may have been blocking readers).
    virtual void after_cancel_locked(Ready& ready);

    // Under `mutex_`: moves every queued waiter into `ready`.
    void take_all_locked(Ready& ready);

    std::mutex mutex_;
    std::deque<Waiter> waiters_;

  private:
    void start_wait(std::uint64_t tag, const boost::asio::any_io_executor& executor, Handler handler);
    void cancel_wait(std::uint64_t id);

    std::uint64_t next_id_ = 1;
};

}  // namespace kestrow::utils::detail
