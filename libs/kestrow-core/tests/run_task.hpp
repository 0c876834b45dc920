#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace kestrow::core::testing {

// Runs one coroutine to completion on a private io_context and returns its result.
template <class T>
T run_task(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e) {
            result.emplace(std::move(value));
        }
    });
    io.run();
    io.restart();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*result);
}

inline void run_task(boost::asio::io_context& io, boost::asio::awaitable<void> task) {
    std::exception_ptr failure;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { failure = e; });
    io.run();
    io.restart();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace kestrow::core::testing
