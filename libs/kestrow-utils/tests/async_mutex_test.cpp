#include "kestrow/utils/async_mutex.hpp"

#include "async_test_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <atomic>
#include <string>
#include <vector>

namespace kestrow::utils {
namespace {

namespace asio = boost::asio;
using testing_support::run_task;
using testing_support::yield_now;

TEST(AsyncMutex, ExcludesAcrossAwaitsOnFourThreads) {
    asio::io_context context;
    AsyncMutex mutex;
    int counter = 0;  // deliberately not atomic: only the lock protects it
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    constexpr int tasks = 8;
    constexpr int rounds = 200;

    auto worker = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < rounds; ++i) {
            auto guard = co_await mutex.lock();
            if (inside.fetch_add(1) != 0)
                overlaps.fetch_add(1);
            const int seen = counter;
            co_await yield_now();
            counter = seen + 1;
            inside.fetch_sub(1);
        }
    };
    for (int t = 0; t < tasks; ++t)
        asio::co_spawn(context, worker(), asio::detached);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&context] { context.run(); });
    threads.clear();

    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, tasks * rounds);
    EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
    asio::io_context context;
    AsyncMutex mutex;
    auto first = mutex.try_lock();
    ASSERT_TRUE(first.has_value());
    std::vector<std::string> order;

    auto waiter = [&](std::string name) -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        order.push_back(name);
    };
    for (const auto* name : {"a", "b", "c"}) {
        asio::co_spawn(context, waiter(name), asio::detached);
        context.poll();  // the waiter is now queued
    }
    EXPECT_FALSE(mutex.try_lock().has_value()) << "a newcomer must not overtake queued waiters";
    first->unlock();
    EXPECT_FALSE(first->owns_lock());
    context.run();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(AsyncMutex, GuardMoveTransfersOwnership) {
    asio::io_context context;
    AsyncMutex mutex;
    run_task(context, [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        AsyncMutex::Guard moved = std::move(guard);
        EXPECT_FALSE(guard.owns_lock());
        EXPECT_TRUE(moved.owns_lock());
        EXPECT_FALSE(mutex.try_lock().has_value());
    });
    EXPECT_TRUE(mutex.try_lock().has_value());
}

}  // namespace
}  // namespace kestrow::utils
