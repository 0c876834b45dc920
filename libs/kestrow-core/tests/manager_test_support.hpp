#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "kestrow/core/session_hooks.hpp"

#include "kestrow/test_support/ports.hpp"
#include "kestrow/test_support/recording_session_hooks.hpp"
#include "kestrow/test_support/temp_dir.hpp"

namespace kestrow::core::testing {

using kestrow::test_support::ScopedEnv;
using kestrow::test_support::TempDir;

// An io_context run by two threads for the whole test, so detached tasks (accept loop, poller)
// keep running while the test waits for a result.
class IoThreads {
  public:
    IoThreads() : guard_(boost::asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
    }
    ~IoThreads() {
        io_.stop();
        for (auto& thread : threads_)
            thread.join();
    }
    boost::asio::io_context& io() { return io_; }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        std::promise<T> promise;
        auto future = promise.get_future();
        boost::asio::co_spawn(io_, std::move(task), [&promise](std::exception_ptr error, T value) {
            if (error) {
                promise.set_exception(error);
            } else {
                promise.set_value(std::move(value));
            }
        });
        return future.get();
    }

    void run(boost::asio::awaitable<void> task) {
        std::promise<void> promise;
        auto future = promise.get_future();
        boost::asio::co_spawn(io_, std::move(task), [&promise](std::exception_ptr error) {
            if (error) {
                promise.set_exception(error);
            } else {
                promise.set_value();
            }
        });
        future.get();
    }

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

using kestrow::test_support::free_port_run;

using ConnectionRecordingHooks = test_support::RecordingSessionHooks;

}  // namespace kestrow::core::testing
