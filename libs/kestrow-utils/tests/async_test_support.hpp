#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <concepts>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

namespace kestrow::utils::testing_support {

// Runs `task` on `context` with `threads` threads until the context runs out of work, then returns
// the task's result (rethrowing its exception).
template <class T>
T run_task(boost::asio::io_context& context, boost::asio::awaitable<T> task, std::size_t threads = 1) {
    auto future = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
    std::vector<std::jthread> extra;
    for (std::size_t i = 1; i < threads; ++i)
        extra.emplace_back([&context] { context.run(); });
    context.run();
    extra.clear();
    context.restart();
    return future.get();
}

// As above for a callable that makes the task. Prefer this for lambdas with captures: co_spawn
// keeps the callable (and so its captures) alive while the coroutine runs, whereas a lambda
// temporary called in place dies before its coroutine gets to run.
template <class MakeTask>
requires std::invocable<MakeTask&>
auto run_task(boost::asio::io_context& context, MakeTask make_task, std::size_t threads = 1) {
    auto future = boost::asio::co_spawn(context, std::move(make_task), boost::asio::use_future);
    std::vector<std::jthread> extra;
    for (std::size_t i = 1; i < threads; ++i)
        extra.emplace_back([&context] { context.run(); });
    context.run();
    extra.clear();
    context.restart();
    return future.get();
}

// Lets other ready handlers run before the coroutine continues.
inline boost::asio::awaitable<void> yield_now() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

}  // namespace kestrow::utils::testing_support
