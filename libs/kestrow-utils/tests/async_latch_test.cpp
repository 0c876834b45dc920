#include "kestrow/utils/async_latch.hpp"

#include "async_test_support.hpp"
#include "kestrow/utils/with_timeout.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <chrono>
#include <memory>
#include <thread>

namespace kestrow::utils {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing_support::run_task;

TEST(AsyncLatch, OpeningFromAnotherThreadLetsEveryWaiterGoOn) {
    asio::io_context context;
    const auto latch = std::make_shared<AsyncLatch>();
    int through = 0;
    for (int i = 0; i < 3; ++i) {
        asio::co_spawn(
            context,
            [&]() -> asio::awaitable<void> {
                co_await latch->wait();
                ++through;
            },
            asio::detached);
    }
    context.poll();
    EXPECT_EQ(through, 0);
    EXPECT_FALSE(latch->is_open());

    std::jthread([&latch] { latch->open(); }).join();
    context.run();
    EXPECT_EQ(through, 3);
    EXPECT_TRUE(latch->is_open());
}

TEST(AsyncLatch, AWaitAfterOpeningGoesOnAtOnce) {
    asio::io_context context;
    const auto latch = std::make_shared<AsyncLatch>();
    latch->open();
    const auto waited = run_task(context, with_timeout(latch->wait(), 1h));
    EXPECT_TRUE(waited.has_value());
}

TEST(AsyncLatch, AWaitThatRunsOutOfTimeLeavesTheLatchForLaterWaiters) {
    asio::io_context context;
    const auto latch = std::make_shared<AsyncLatch>();
    const auto late = run_task(context, with_timeout(latch->wait(), 1ms));
    EXPECT_FALSE(late.has_value());

    latch->open();
    const auto after = run_task(context, with_timeout(latch->wait(), 1h));
    EXPECT_TRUE(after.has_value());
}

}  // namespace
}  // namespace kestrow::utils
