#include "kestrow/utils/renewed_time_limit.hpp"

#include "async_test_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace kestrow::utils {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing_support::run_task;

// Waits `how_long` unless cancelled; counts the cancellations.
asio::awaitable<int> renewed_limit_wait(std::chrono::milliseconds how_long, int& aborted) {
    asio::steady_timer timer(co_await asio::this_coro::executor, how_long);
    try {
        co_await timer.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error& error) {
        if (error.code() == asio::error::operation_aborted)
            ++aborted;
        throw;
    }
    co_return 1;
}

// Each wait has the whole limit from its own start: two waits that together outlast the limit both
// finish, and a later wait that outlasts it alone is cut off and cancelled.
TEST(RenewedTimeLimit, EachWaitGetsTheWholeLimit) {
    asio::io_context context;
    int aborted = 0;
    const auto outcomes = run_task(context, [&]() -> asio::awaitable<std::vector<bool>> {
        RenewedTimeLimit<> limit(co_await asio::this_coro::executor, 400ms);
        std::vector<bool> in_time;
        for (const auto wait : {250ms, 250ms, 0ms}) {
            const auto outcome = co_await limit.run(renewed_limit_wait(wait, aborted));
            in_time.push_back(outcome.has_value());
        }
        const auto late = co_await limit.run(renewed_limit_wait(std::chrono::hours(1), aborted));
        in_time.push_back(late.has_value());
        if (!late) {
            EXPECT_EQ(late.error().message(), "timed out after 400 ms");
        }
        // After a timeout the next wait starts afresh.
        const auto again = co_await limit.run(renewed_limit_wait(0ms, aborted));
        in_time.push_back(again.has_value());
        co_return in_time;
    });
    EXPECT_EQ(outcomes, (std::vector<bool>{true, true, true, false, true}));
    EXPECT_EQ(aborted, 1);
}

TEST(RenewedTimeLimit, CancellingTheCallerCancelsTheWait) {
    asio::io_context context;
    int aborted = 0;
    const auto winner = run_task(context, [&]() -> asio::awaitable<std::size_t> {
        using namespace asio::experimental::awaitable_operators;
        RenewedTimeLimit<> limit(co_await asio::this_coro::executor, std::chrono::hours(1));
        asio::steady_timer soon(co_await asio::this_coro::executor, 10ms);
        const auto raced = co_await (limit.run(renewed_limit_wait(std::chrono::hours(1), aborted)) ||
                                     soon.async_wait(asio::as_tuple(asio::use_awaitable)));
        co_return raced.index();
    });
    EXPECT_EQ(winner, 1u);
    EXPECT_EQ(aborted, 1);
}

TEST(RenewedTimeLimit, ExceptionsOfTheOperationPropagate) {
    asio::io_context context;
    EXPECT_THROW(run_task(context,
                          []() -> asio::awaitable<void> {
                              RenewedTimeLimit<> limit(co_await asio::this_coro::executor,
                                                       std::chrono::hours(1));
                              co_await limit.run([]() -> asio::awaitable<void> {
                                  throw std::runtime_error("broken");
                                  co_return;
                              }());
                          }),
                 std::runtime_error);
}

}  // namespace
}  // namespace kestrow::utils
