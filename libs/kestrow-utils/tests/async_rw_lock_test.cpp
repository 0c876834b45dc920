#include "kestrow/utils/async_rw_lock.hpp"

#include "kestrow/utils/with_timeout.hpp"

#include "async_test_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <atomic>
#include <chrono>
#include <vector>

namespace kestrow::utils {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing_support::run_task;
using testing_support::yield_now;

TEST(AsyncRwLock, ReadersShareWritersExcludeOnFourThreads) {
    asio::io_context context;
    AsyncRwLock lock;
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<int> violations{0};
    std::atomic<int> reads_done{0};
    std::atomic<int> writes_done{0};
    int shared_value = 0;  // written only under the unique lock
    constexpr int rounds = 150;

    auto reader = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < rounds; ++i) {
            auto guard = co_await lock.lock_shared();
            readers.fetch_add(1);
            if (writers.load() != 0)
                violations.fetch_add(1);
            const int before = shared_value;
            co_await yield_now();
            if (shared_value != before)
                violations.fetch_add(1);
            readers.fetch_sub(1);
            reads_done.fetch_add(1);
        }
    };
    auto writer = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < rounds; ++i) {
            auto guard = co_await lock.lock();
            if (writers.fetch_add(1) != 0)
                violations.fetch_add(1);
            if (readers.load() != 0)
                violations.fetch_add(1);
            const int before = shared_value;
            co_await yield_now();
            shared_value = before + 1;
            writers.fetch_sub(1);
            writes_done.fetch_add(1);
        }
    };
    for (int t = 0; t < 8; ++t)
        asio::co_spawn(context, reader(), asio::detached);
    for (int t = 0; t < 4; ++t)
        asio::co_spawn(context, writer(), asio::detached);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&context] { context.run(); });
    threads.clear();

    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(reads_done.load(), 8 * rounds);
    EXPECT_EQ(writes_done.load(), 4 * rounds);
    EXPECT_EQ(shared_value, 4 * rounds);
    EXPECT_TRUE(lock.try_lock().has_value());
}

TEST(AsyncRwLock, QueuedWriterHoldsBackNewReaders) {
    asio::io_context context;
    AsyncRwLock lock;
    auto reading = lock.try_lock_shared();
    ASSERT_TRUE(reading.has_value());
    EXPECT_TRUE(lock.try_lock_shared().has_value()) << "readers share while nobody waits";

    bool wrote = false;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            auto guard = co_await lock.lock();
            wrote = true;
        },
        asio::detached);
    context.poll();
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(lock.try_lock_shared().has_value()) << "a waiting writer must not be starved";

    reading->unlock();
    context.run();
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(lock.try_lock_shared().has_value());
}

TEST(AsyncRwLock, ReadersQueuedTogetherAreAdmittedTogether) {
    asio::io_context context;
    AsyncRwLock lock;
    auto writing = lock.try_lock();
    ASSERT_TRUE(writing.has_value());
    std::atomic<int> inside{0};
    int most_inside = 0;
    std::vector<AsyncRwLock::SharedGuard> held;

    for (int i = 0; i < 3; ++i) {
        asio::co_spawn(
            context,
            [&]() -> asio::awaitable<void> {
                held.push_back(co_await lock.lock_shared());
                most_inside = std::max(most_inside, inside.fetch_add(1) + 1);
            },
            asio::detached);
    }
    context.poll();
    EXPECT_EQ(inside.load(), 0);
    writing->unlock();
    context.run();
    EXPECT_EQ(most_inside, 3);
    EXPECT_FALSE(lock.try_lock().has_value());
    held.clear();
    EXPECT_TRUE(lock.try_lock().has_value());
}

TEST(AsyncRwLock, CancelledWriterLetsReadersBehindItIn) {
    asio::io_context context;
    AsyncRwLock lock;
    auto reading = lock.try_lock_shared();
    ASSERT_TRUE(reading.has_value());
    bool writer_timed_out = false;
    bool second_reader_in = false;

    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            // Long enough that the limit cannot expire during the polls below on a slow
            // (instrumented) run; the writer must still be queued when they look.
            const auto result = co_await with_timeout(lock.lock(), 300ms);
            writer_timed_out = !result.has_value();
        },
        asio::detached);
    context.poll();
    ASSERT_FALSE(lock.try_lock_shared().has_value()) << "the writer is queued";

    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            auto guard = co_await lock.lock_shared();
            second_reader_in = true;
        },
        asio::detached);
    context.poll();
    EXPECT_FALSE(second_reader_in) << "queued behind the writer";

    context.run();
    EXPECT_TRUE(writer_timed_out);
    EXPECT_TRUE(reading->owns_lock());
    EXPECT_TRUE(second_reader_in) << "the cancelled writer must not keep the reader out";
    EXPECT_FALSE(lock.try_lock().has_value());
    reading->unlock();
    EXPECT_TRUE(lock.try_lock().has_value());
}

}  // namespace
}  // namespace kestrow::utils
