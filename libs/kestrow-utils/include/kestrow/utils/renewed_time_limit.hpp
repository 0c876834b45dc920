#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kestrow/utils/with_timeout.hpp"

namespace kestrow::utils {

// The same time limit on one wait after another of a connection (each head read of a kept-alive
// connection), with the guarantees of with_timeout for each. Every wait gets the whole limit, yet the
// timer is not set and cancelled per wait: setting the earliest timer of a thread costs a system call.
// One timer stays armed; when it runs out before the deadline of the current wait it is set again
// for that deadline, and when no wait is under way it lapses until the next one arms it.
// Like with_timeout, for a coroutine on one thread (or strand) at a time, one wait at a time.
template <class Executor = boost::asio::any_io_executor>
class RenewedTimeLimit {
  public:
    RenewedTimeLimit(const Executor& executor, std::chrono::steady_clock::duration limit)
        : state_(std::make_shared<State>(executor)), limit_(limit) {}
    RenewedTimeLimit(const RenewedTimeLimit&) = delete;
    RenewedTimeLimit& operator=(const RenewedTimeLimit&) = delete;
    ~RenewedTimeLimit() { state_->timer.cancel(); }

    // Runs `operation` within the limit, counted from now. When the limit runs out first the
    // operation is cancelled and has finished unwinding when this returns TimeoutError. An
    // exception of the operation propagates; a cancellation of the caller reaches the operation.
    template <class T>
    boost::asio::awaitable<std::expected<T, TimeoutError>, Executor> run(
        boost::asio::awaitable<T, Executor> operation);

  private:
    struct State {
        explicit State(const Executor& executor) : timer(executor) {}
        boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                          boost::asio::wait_traits<std::chrono::steady_clock>, Executor>
            timer;
        boost::asio::cancellation_signal cancel_operation;
        std::chrono::steady_clock::time_point deadline;
        bool armed = false;     // a wait of the timer is pending
        bool running = false;   // a wait of the caller is under way
        bool finished = false;  // ... and its operation has ended
        bool expired = false;
    };

    static void arm(const std::shared_ptr<State>& state) {
        state->armed = true;
        state->timer.expires_at(state->deadline);
        state->timer.async_wait([state](const boost::system::error_code& error) {
            state->armed = false;
            if (error || !state->running || state->finished)
                return;
            if (std::chrono::steady_clock::now() < state->deadline) {
                arm(state);
                return;
            }
            state->expired = true;
            state->cancel_operation.emit(boost::asio::cancellation_type::all);
        });
    }

    std::shared_ptr<State> state_;
    std::chrono::steady_clock::duration limit_;
};

template <class Executor>
template <class T>
boost::asio::awaitable<std::expected<T, TimeoutError>, Executor> RenewedTimeLimit<Executor>::run(
    boost::asio::awaitable<T, Executor> operation) {
    namespace asio = boost::asio;
    const auto state = state_;
    state->deadline = std::chrono::steady_clock::now() + limit_;
    state->running = true;
    state->finished = false;
    state->expired = false;
    if (!state->armed)
        arm(state);
    const auto executor = co_await asio::this_coro::executor;
    const asio::cancellation_state outer = co_await asio::this_coro::cancellation_state;
    detail::HeldResult<T> result;
    std::exception_ptr failure;
    {
        const detail::ForwardedCancellation forwarded(outer.slot(), state);
        std::tie(failure) = co_await detail::spawn_raced(executor, std::move(operation), state, result);
    }
    state->running = false;
    if (state->expired)
        co_return std::unexpected(
            TimeoutError{std::chrono::duration_cast<std::chrono::milliseconds>(limit_)});
    co_return detail::finished_outcome<T>(result, failure);
}

}  // namespace kestrow::utils
