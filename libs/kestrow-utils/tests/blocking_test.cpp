#include "kestrow/utils/blocking.hpp"

#include "async_test_support.hpp"

#include <gtest/gtest.h>

#include <openssl/rand.h>
#include <boost/asio/detached.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kestrow::utils {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing_support::run_task;

TEST(RunBlocking, ReturnsTheResultComputedOnThePool) {
    asio::io_context context;
    asio::thread_pool pool(2);
    const auto caller = std::this_thread::get_id();
    const auto result = run_task(context, run_blocking(
                                              [caller] {
                                                  return std::this_thread::get_id() == caller
                                                             ? std::string("same thread")
                                                             : std::string("pool thread");
                                              },
                                              1h, pool));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "pool thread");

    bool ran = false;
    const auto done = run_task(context, run_blocking([&ran] { ran = true; }, 1h, pool));
    EXPECT_TRUE(done.has_value());
    EXPECT_TRUE(ran);
}

TEST(RunBlocking, ExceptionBecomesAFailedValue) {
    asio::io_context context;
    asio::thread_pool pool(1);
    const auto result =
        run_task(context, run_blocking([]() -> int { throw std::runtime_error("disk on fire"); }, 1h, pool));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, BlockingError::Kind::Failed);
    EXPECT_EQ(result.error().message, "disk on fire");
}

TEST(RunBlocking, TimeLimitReturnsWhileTheWorkGoesOn) {
    asio::io_context context;
    asio::thread_pool pool(1);
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::promise<void> finished;
    auto finished_future = finished.get_future();

    const auto result = run_task(context, run_blocking(
                                              [gate, &finished] {
                                                  gate.wait();
                                                  finished.set_value();
                                                  return 7;
                                              },
                                              10ms, pool));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, BlockingError::Kind::TimedOut);

    release.set_value();
    finished_future.wait();  // the work itself was not interrupted
    pool.join();
}

TEST(RunBlocking, WorkDroppedWithItsPoolIsReported) {
    asio::io_context context;
    auto pool = std::make_unique<asio::thread_pool>(1);
    std::promise<void> release;
    asio::post(*pool, [gate = release.get_future()]() mutable { gate.wait(); });

    std::optional<std::expected<int, BlockingError>> result;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> { result = co_await run_blocking([] { return 1; }, 1h, *pool); },
        asio::detached);
    context.poll();  // the work is queued behind the gate
    pool->stop();
    release.set_value();
    pool.reset();  // destroys the queued work unrun
    context.run();

    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().kind, BlockingError::Kind::Dropped);
}

// Takes a while to go, and says when it has gone.
struct SlowToRelease {
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
    SlowToRelease() = default;
    SlowToRelease(SlowToRelease&& other) noexcept : released(std::move(other.released)) {}
    SlowToRelease& operator=(SlowToRelease&&) = delete;
    ~SlowToRelease() {
        if (released) {
            std::this_thread::sleep_for(100ms);
            released->store(true);
        }
    }
};

TEST(RunBlocking, WhatTheWorkHoldsIsReleasedBeforeTheCallerResumes) {
    asio::io_context context;
    asio::thread_pool pool(1);
    SlowToRelease held;
    const auto released = held.released;
    const auto result = run_task(context, run_blocking([held = std::move(held)] { return 1; }, 1h, pool));
    ASSERT_TRUE(result.has_value());
    // The caller may hold the last reference to whatever owns the pool; it must not be the pool
    // thread that drops it.
    EXPECT_TRUE(released->load());
}

TEST(RunBlocking, BlockingPoolMayBeReleasedOnItsOwnThread) {
    auto pool = make_blocking_pool(2);
    std::promise<void> done;
    auto& executor_pool = *pool;
    asio::post(executor_pool, [owner = std::move(pool), &done]() mutable {
        owner.reset();  // the last reference, on one of the pool's own threads
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(RunBlocking, DefaultPoolCanBeReplaced) {
    auto custom = std::make_shared<asio::thread_pool>(1);
    set_default_blocking_pool(custom);
    EXPECT_EQ(default_blocking_pool(), custom);

    asio::io_context context;
    const auto result = run_task(context, run_blocking([] { return 5; }, 1h));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 5);

    set_default_blocking_pool(nullptr);
    EXPECT_NE(default_blocking_pool(), custom);
    EXPECT_NE(default_blocking_pool(), nullptr);
}

// The process-wide pool's threads end only at exit. What OpenSSL keeps for each of them (here a
// random generator) is freed when they end; in a sanitizer build a leak fails the exit code.
TEST(RunBlockingExitDeathTest, PoolThreadsThatUsedOpenSslLeaveNothingBehindAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            asio::io_context context;
            const auto drawn = run_task(context, run_blocking(
                                                     [] {
                                                         std::array<unsigned char, 16> bytes{};
                                                         return RAND_bytes(bytes.data(), bytes.size());
                                                     },
                                                     1h));
            std::exit(drawn && *drawn == 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrow::utils
