#include "kestrow/utils/async_waiters.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

namespace kestrow::utils::detail {

namespace asio = boost::asio;

AsyncWaiters::~AsyncWaiters() {
    // Waiters still queued belong to coroutines that can never resume; destroying their handlers
    // destroys those coroutine frames. Do it outside the queue so a frame's destructors may not
    // find the queue half torn down.
    std::deque<Waiter> orphans;
    orphans.swap(waiters_);
}

asio::awaitable<void> AsyncWaiters::wait(std::uint64_t tag) {
    // Resumption goes through the coroutine's own executor, posted, so a releaser never runs the
    // waiter inline (it may be inside a guard's destructor on another coroutine).
    const auto executor = co_await asio::this_coro::executor;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
        [this, tag, &executor](auto handler) { start_wait(tag, executor, Handler(std::move(handler))); },
        asio::use_awaitable);
}

void AsyncWaiters::start_wait(std::uint64_t tag, const asio::any_io_executor& executor, Handler handler) {
    Ready ready;
    {
        const std::lock_guard lock(mutex_);
        if (try_acquire_locked(tag)) {
            auto work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
            ready.push_back(Waiter{std::move(handler), std::move(work), tag, 0});
        } else {
            const auto id = next_id_++;
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
            waiters_.push_back(Waiter{std::move(handler), std::move(work), tag, id});
            // The slot is assigned under the mutex: no releaser can complete this waiter (and so
            // resume the coroutine, which owns the slot) before the handler is in place.
            if (slot.is_connected()) {
                slot.assign([weak = weak_from_this(), id](asio::cancellation_type type) {
                    if (type == asio::cancellation_type::none)
                        return;
                    if (const auto self = weak.lock())
                        self->cancel_wait(id);
                });
            }
        }
    }
    complete(ready);
}

void AsyncWaiters::cancel_wait(std::uint64_t id) {
    Ready cancelled;
    Ready ready;
    {
        const std::lock_guard lock(mutex_);
        const auto it = std::find_if(waiters_.begin(), waiters_.end(),
                                     [id](const Waiter& waiter) { return waiter.id == id; });
        // Already handed over: the grant stands and the coroutine resumes normally.
        if (it == waiters_.end())
            return;
        cancelled.push_back(std::move(*it));
        waiters_.erase(it);
        after_cancel_locked(ready);
    }
    complete(cancelled, asio::error::operation_aborted);
    complete(ready);
}

void AsyncWaiters::complete(Ready& ready, boost::system::error_code ec) {
    for (auto& waiter : ready) {
        // The waiter's work count travels with the handler and is released on the waiter's own
        // context: a releaser on another thread (the blocking pool) must not touch that context
        // after handing over, since the context may be gone as soon as the waiter has run.
        const auto target = asio::prefer(waiter.work, asio::execution::outstanding_work.untracked);
        asio::post(target, [handler = std::move(waiter.handler), held = std::move(waiter.work),
                            ec]() mutable { std::move(handler)(ec); });
    }
    ready.clear();
}

void AsyncWaiters::after_cancel_locked(Ready&) {}

void AsyncWaiters::take_all_locked(Ready& ready) {
    for (auto& waiter : waiters_)
        ready.push_back(std::move(waiter));
    waiters_.clear();
}

}  // namespace kestrow::utils::detail
