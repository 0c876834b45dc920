#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrow::utils {

// The time limit of with_timeout ran out before the operation finished.
struct TimeoutError {
    std::chrono::milliseconds limit{0};

    std::string message() const { return "timed out after " + std::to_string(limit.count()) + " ms"; }
};

namespace detail {

template <class T>
using TimeoutSlot = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// What the raced operation produced: a value or an exception. A struct, not a variant, because
// the race operator flattens variant results into its own.
template <class T>
struct CapturedOutcome {
    std::variant<TimeoutSlot<T>, std::exception_ptr> outcome;
};

// Turns an exception of `operation` into a value. The race below only ends early on success, so
// a failure must look like one or it would wait out the whole time limit.
template <class T, class Executor>
boost::asio::awaitable<CapturedOutcome<T>, Executor> capture_outcome(
    boost::asio::awaitable<T, Executor> operation) {
    using Outcome = std::variant<TimeoutSlot<T>, std::exception_ptr>;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            co_return CapturedOutcome<T>{Outcome(std::in_place_index<0>, std::monostate{})};
        } else {
            // Awaited into a named value first: g++ 12 mishandles co_await inside braced initialisers.
            auto value = co_await std::move(operation);
            co_return CapturedOutcome<T>{Outcome(std::in_place_index<0>, std::move(value))};
        }
    } catch (...) {
        co_return CapturedOutcome<T>{Outcome(std::in_place_index<1>, std::current_exception())};
    }
}

// What with_timeout's timer and the raced operation share. The timer's handler holds it, so a
// handler that runs after with_timeout has returned (the operation won, the wait was cancelled)
// still finds it.
template <class Executor>
struct TimeoutRace {
    TimeoutRace(const Executor& executor, std::chrono::steady_clock::duration limit)
        : timer(executor, limit) {}

    boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                      boost::asio::wait_traits<std::chrono::steady_clock>, Executor>
        timer;
    boost::asio::cancellation_signal cancel_operation;
    bool expired = false;
    bool finished = false;
};

// Starts the race's timer: when it runs out before the race is finished, the race is marked
// expired and its operation cancelled. The handler holds the race.
template <class Race>
void arm_time_limit(const std::shared_ptr<Race>& race) {
    race->timer.async_wait([race](const boost::system::error_code& error) {
        if (error || race->finished)
            return;
        race->expired = true;
        race->cancel_operation.emit(boost::asio::cancellation_type::all);
    });
}

// While it lives, a cancellation of the awaiting coroutine (its slot `outer`) reaches the race's
// operation, as it would reach an operation awaited directly.
class ForwardedCancellation {
  public:
    template <class Race>
    ForwardedCancellation(boost::asio::cancellation_slot outer, std::shared_ptr<Race> race) : outer_(outer) {
        if (outer_.is_connected())
            outer_.assign([race = std::move(race)](boost::asio::cancellation_type type) {
                race->cancel_operation.emit(type);
            });
    }
    ForwardedCancellation(const ForwardedCancellation&) = delete;
    ForwardedCancellation& operator=(const ForwardedCancellation&) = delete;
    ~ForwardedCancellation() {
        if (outer_.is_connected())
            outer_.clear();
    }

  private:
    boost::asio::cancellation_slot outer_;
};

// Marks the race finished when the operation's coroutine ends, however it ends: from then on the
// timer no longer cancels anything.
struct TimeoutRaceFinish {
    bool& finished;
    ~TimeoutRaceFinish() { finished = true; }
};

// The operation's result, left empty when it threw (co_spawn hands the exception over
// separately), kept in the caller's frame.
template <class T>
using HeldResult = std::variant<std::monostate, TimeoutSlot<T>>;

template <class T, class Executor>
boost::asio::awaitable<void, Executor> hold_result(boost::asio::awaitable<T, Executor> operation,
                                                   HeldResult<T>& result, bool& finished) {
    const TimeoutRaceFinish finish{finished};
    if constexpr (std::is_void_v<T>) {
        co_await std::move(operation);
        result.template emplace<1>();
    } else {
        auto value = co_await std::move(operation);
        result.template emplace<1>(std::move(value));
    }
}

// Starts `operation` as a task of its own that the race's signal cancels; its value lands in
// `result` and the awaited tuple holds the exception it threw, if any.
template <class T, class Executor, class Race>
auto spawn_raced(const Executor& executor, boost::asio::awaitable<T, Executor> operation,
                 const std::shared_ptr<Race>& race, HeldResult<T>& result) {
    namespace asio = boost::asio;
    return asio::co_spawn(executor, hold_result(std::move(operation), result, race->finished),
                          asio::as_tuple(asio::bind_cancellation_slot(race->cancel_operation.slot(),
                                                                      asio::use_awaitable_t<Executor>{})));
}

// The outcome of an operation that ran to its end: its value, or its exception thrown again.
template <class T>
std::expected<T, TimeoutError> finished_outcome(HeldResult<T>& result, const std::exception_ptr& failure) {
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::expected<T, TimeoutError>(std::move(std::get<1>(result)));
    }
}

}  // namespace detail

// Runs `operation` with a time limit. When the limit runs out first the operation is cancelled
// (its pending Asio operation completes with operation_aborted), and it has finished unwinding
// by the time this returns TimeoutError. An exception thrown by the operation propagates at once.
// A cancellation of the awaiting coroutine reaches the operation as well.
// Asio's per-operation cancellation is not thread-safe: on a multi-threaded io_context, call this
// from a coroutine that runs on a strand.
//
// This sits on every read of a request head, so it is built from the cheapest parts: one timer
// wait and one spawned coroutine bound to a cancellation signal the timer fires, rather than a
// parallel group racing two spawned operations.
template <class T, class Executor, class Rep, class Period>
boost::asio::awaitable<std::expected<T, TimeoutError>, Executor> with_timeout(
    boost::asio::awaitable<T, Executor> operation, std::chrono::duration<Rep, Period> limit) {
    namespace asio = boost::asio;
    const auto executor = co_await asio::this_coro::executor;
    const TimeoutError timed_out{std::chrono::duration_cast<std::chrono::milliseconds>(limit)};
    const auto race = std::make_shared<detail::TimeoutRace<Executor>>(
        executor, std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
    detail::arm_time_limit(race);
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    detail::HeldResult<T> result;
    std::exception_ptr failure;
    {
        const detail::ForwardedCancellation forwarded(state.slot(), race);
        std::tie(failure) = co_await detail::spawn_raced(executor, std::move(operation), race, result);
    }
    if (race->expired)
        co_return std::unexpected(timed_out);
    race->timer.cancel();
    co_return detail::finished_outcome<T>(result, failure);
}

}  // namespace kestrow::utils
