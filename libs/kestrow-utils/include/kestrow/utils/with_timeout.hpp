#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <expected>
#include <string>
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

}  // namespace detail

// Runs `operation` with a time limit. When the limit runs out first the operation is cancelled
// (its pending Asio operation completes with operation_aborted), and it has finished unwinding
// by the time this returns TimeoutError. An exception thrown by the operation propagates at once.
// Asio's per-operation cancellation is not thread-safe: on a multi-threaded io_context, call this
// from a coroutine that runs on a strand.
template <class T, class Executor, class Rep, class Period>
boost::asio::awaitable<std::expected<T, TimeoutError>, Executor> with_timeout(
    boost::asio::awaitable<T, Executor> operation, std::chrono::duration<Rep, Period> limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    const auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                      boost::asio::wait_traits<std::chrono::steady_clock>, Executor>
        timer(executor, std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
    const TimeoutError timed_out{std::chrono::duration_cast<std::chrono::milliseconds>(limit)};
    // The timer's wait gives its error as a value: the race cancels it every time the operation
    // wins, and an exception for that would be thrown and caught on every successful call.
    auto raced = co_await (detail::capture_outcome(std::move(operation)) ||
                           timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable_t<Executor>{})));
    if (raced.index() == 1)
        co_return std::unexpected(timed_out);
    auto outcome = std::get<0>(std::move(raced)).outcome;
    if (outcome.index() == 1)
        std::rethrow_exception(std::get<1>(outcome));
    if constexpr (std::is_void_v<T>) {
        co_return std::expected<void, TimeoutError>{};
    } else {
        co_return std::expected<T, TimeoutError>(std::move(std::get<0>(outcome)));
    }
}

}  // namespace kestrow::utils
