#include "kestrow/utils/with_timeout.hpp"

#include "kestrow/utils/async_mutex.hpp"

#include "async_test_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <stdexcept>

namespace kestrow::utils {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing_support::run_task;

// An operation that waits an hour unless cancelled; records whether it was cancelled and whether it
// ran to its end.
asio::awaitable<int> wait_an_hour(bool& aborted, bool& finished) {
    asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
    try {
        co_await forever.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error& error) {
        aborted = error.code() == asio::error::operation_aborted;
        throw;
    }
    finished = true;
    co_return 1;
}

TEST(WithTimeout, ReturnsTheResultWhenTheOperationIsInTime) {
    asio::io_context context;
    const auto result = run_task(context, with_timeout([]() -> asio::awaitable<int> { co_return 42; }(), 1h));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 42);

    const auto done = run_task(context, with_timeout([]() -> asio::awaitable<void> { co_return; }(), 1h));
    EXPECT_TRUE(done.has_value());
}

TEST(WithTimeout, FiresAndCancelsTheInnerOperation) {
    asio::io_context context;
    bool inner_aborted = false;
    bool inner_finished = false;
    const auto result = run_task(context, with_timeout(wait_an_hour(inner_aborted, inner_finished), 10ms));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().limit, 10ms);
    EXPECT_EQ(result.error().message(), "timed out after 10 ms");
    EXPECT_TRUE(inner_aborted) << "the inner wait must be cancelled, not left running";
    EXPECT_FALSE(inner_finished);
}

// A race the caller runs around with_timeout cancels the operation inside, long before its own limit.
TEST(WithTimeout, CancellingTheCallerCancelsTheInnerOperation) {
    asio::io_context context;
    bool inner_aborted = false;
    bool inner_finished = false;
    auto raced = [&]() -> asio::awaitable<std::size_t> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer soon(co_await asio::this_coro::executor, 10ms);
        const auto winner = co_await (with_timeout(wait_an_hour(inner_aborted, inner_finished), 1h) ||
                                      soon.async_wait(asio::as_tuple(asio::use_awaitable)));
        co_return winner.index();
    };
    EXPECT_EQ(run_task(context, raced()), 1u);
    EXPECT_TRUE(inner_aborted);
    EXPECT_FALSE(inner_finished);
}

TEST(WithTimeout, CancelledLockWaiterLeavesTheQueue) {
    asio::io_context context;
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held.has_value());
    const auto result = run_task(context, with_timeout(mutex.lock(), 10ms));
    EXPECT_FALSE(result.has_value());
    held->unlock();
    // Had the timed-out waiter stayed queued, the lock would have been handed to it.
    EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(WithTimeout, ExceptionsOfTheOperationPropagate) {
    asio::io_context context;
    auto failing = []() -> asio::awaitable<int> {
        throw std::runtime_error("inner failure");
        co_return 0;
    };
    EXPECT_THROW(run_task(context, with_timeout(failing(), 1h)), std::runtime_error);
}

}  // namespace
}  // namespace kestrow::utils
