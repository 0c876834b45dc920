#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <type_traits>

#include "kestrow/utils/log.hpp"

#include "kestrow/test_support/log_capture.hpp"
#include "kestrow/test_support/temp_dir.hpp"

namespace kestrow::net::net_testing {

using kestrow::test_support::TempDir;

// Runs one coroutine to completion on `io` (with whatever else was spawned there) and returns its
// result; an exception of the coroutine is rethrown here.
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr failure;
    auto wrapper = [&result, task = std::move(task)]() mutable -> boost::asio::awaitable<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result.emplace(true);
        } else {
            result.emplace(co_await std::move(task));
        }
    };
    boost::asio::co_spawn(io, wrapper(), [&failure](std::exception_ptr error) { failure = error; });
    io.restart();
    io.run();
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

template <class T>
T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    return run(io, std::move(task));
}

using ::kestrow::test_support::LogCapture;

// An acceptor on 127.0.0.1 with a port the system picked.
inline boost::asio::ip::tcp::acceptor loopback_acceptor(boost::asio::io_context& io) {
    using boost::asio::ip::tcp;
    return tcp::acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
}

}  // namespace kestrow::net::net_testing
