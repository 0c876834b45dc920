#pragma once

#include "kestrow/utils/oneshot.hpp"
#include "kestrow/utils/with_timeout.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrow::utils {

// Why run_blocking produced no result.
struct BlockingError {
    enum class Kind {
        TimedOut,  // the time limit ran out; the work may still finish in the background
        Failed,    // the work threw; `message` holds what it said
        Dropped,   // the pool was stopped before the work ran
    };
    Kind kind = Kind::Failed;
    std::string message;
};

// The process-wide pool for blocking work (files, SQLite, child processes). Created on first use.
std::shared_ptr<boost::asio::thread_pool> default_blocking_pool();

// A pool for blocking work that may be released from any thread, its own included: the last
// reference dropped on one of its threads hands the joining to a thread of its own.
std::shared_ptr<boost::asio::thread_pool> make_blocking_pool(std::size_t threads);

// Replaces the process-wide pool (tests inject a small one); nullptr goes back to a fresh default.
// Work already queued on the old pool keeps running there.
void set_default_blocking_pool(std::shared_ptr<boost::asio::thread_pool> pool);

namespace detail {
template <class R>
using BlockingSlot = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

template <class R>
using BlockingOutcome = std::expected<BlockingSlot<R>, std::string>;

std::string describe_current_exception();
}  // namespace detail

// Runs `work` on `pool` and waits for its result without holding up the calling coroutine's
// thread. After `limit` the caller gets TimedOut; the work itself cannot be interrupted and
// finishes (or not) in the background, its result discarded. Exceptions become Failed.
template <class Work, class Rep, class Period>
auto run_blocking(Work work, std::chrono::duration<Rep, Period> limit, boost::asio::thread_pool& pool)
    -> boost::asio::awaitable<std::expected<std::invoke_result_t<Work&>, BlockingError>> {
    using R = std::invoke_result_t<Work&>;
    using Outcome = detail::BlockingOutcome<R>;
    auto [sender, receiver] = make_oneshot<Outcome>();
    boost::asio::post(pool,
                      [work = std::optional<Work>(std::move(work)), sender = std::move(sender)]() mutable {
                          std::optional<Outcome> outcome;
                          try {
                              if constexpr (std::is_void_v<R>) {
                                  std::invoke(*work);
                                  outcome.emplace(std::monostate{});
                              } else {
                                  outcome.emplace(std::invoke(*work));
                              }
                          } catch (...) {
                              outcome.emplace(std::unexpected(detail::describe_current_exception()));
                          }
                          // What the work holds goes before the caller learns the outcome: a caller that
                          // drops its last reference to an owner of this pool then does so on its own thread,
                          // not on one of the pool's (where destroying the pool would join the thread from
                          // itself).
                          work.reset();
                          sender.send(std::move(*outcome));
                      });
    auto received = co_await with_timeout(receiver.receive(), limit);
    if (!received) {
        co_return std::unexpected(BlockingError{BlockingError::Kind::TimedOut, received.error().message()});
    }
    if (!*received) {
        co_return std::unexpected(
            BlockingError{BlockingError::Kind::Dropped, "blocking work was dropped before it ran"});
    }
    auto outcome = std::move(**received);
    if (!outcome)
        co_return std::unexpected(BlockingError{BlockingError::Kind::Failed, std::move(outcome.error())});
    if constexpr (std::is_void_v<R>) {
        co_return std::expected<void, BlockingError>{};
    } else {
        co_return std::expected<R, BlockingError>(std::move(*outcome));
    }
}

// As above, on the process-wide pool.
template <class Work, class Rep, class Period>
auto run_blocking(Work work, std::chrono::duration<Rep, Period> limit)
    -> boost::asio::awaitable<std::expected<std::invoke_result_t<Work&>, BlockingError>> {
    const auto pool = default_blocking_pool();  // kept alive until the work is queued and awaited
    auto result = co_await run_blocking(std::move(work), limit, *pool);
    co_return result;
}

}  // namespace kestrow::utils
