#include "kestrow/utils/task_group.hpp"

#include "async_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

namespace kestrow::utils {
namespace {

namespace asio = boost::asio;
using testing_support::run_task;
using testing_support::yield_now;

TEST(TaskGroup, WaitsForAllAndKeepsFailures) {
    asio::io_context context;
    TaskGroup group(context.get_executor());
    std::atomic<int> finished{0};

    // Named, so that the closures (and their captures) outlive the coroutines they start.
    const auto fine = [&]() -> asio::awaitable<void> {
        co_await yield_now();
        finished.fetch_add(1);
    };
    const auto thrower = [&]() -> asio::awaitable<void> {
        co_await yield_now();
        finished.fetch_add(1);
        throw std::runtime_error("boom");
    };
    const auto error_value = [&]() -> asio::awaitable<std::expected<void, std::string>> {
        co_await yield_now();
        finished.fetch_add(1);
        co_return std::unexpected(std::string("bad value"));
    };
    const auto fine_value = [&]() -> asio::awaitable<std::expected<void, std::string>> {
        finished.fetch_add(1);
        co_return std::expected<void, std::string>{};
    };
    group.spawn(fine(), "fine");
    group.spawn(thrower(), "thrower");
    group.spawn(error_value(), "error value");
    group.spawn(fine_value(), "fine value");

    run_task(
        context, [&]() -> asio::awaitable<void> { co_await group.wait(); }, 4);
    EXPECT_EQ(finished.load(), 4);
    EXPECT_EQ(group.active(), 0u);

    auto failures = group.failures();
    std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].name, "error value");
    EXPECT_EQ(failures[0].message, "bad value");
    EXPECT_EQ(failures[1].name, "thrower");
    EXPECT_EQ(failures[1].message, "boom");
}

TEST(TaskGroup, WaitOnAnEmptyGroupReturnsAtOnce) {
    asio::io_context context;
    TaskGroup group(context.get_executor());
    run_task(context, [&]() -> asio::awaitable<void> { co_await group.wait(); });
    EXPECT_TRUE(group.failures().empty());
}

}  // namespace
}  // namespace kestrow::utils
