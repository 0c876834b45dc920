#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace kestrow::host {

// The runtimes that serve proxy connections: several asynchronous runtimes, each run by one thread.
// A connection stays on the runtime it was given, so its steps follow one another on one thread
// without handing work to another thread at every read and write; connections are spread over the
// runtimes in turn.
class ConnectionRuntimes {
  public:
    explicit ConnectionRuntimes(std::size_t count);
    ConnectionRuntimes(const ConnectionRuntimes&) = delete;
    ConnectionRuntimes& operator=(const ConnectionRuntimes&) = delete;
    // Stops the runtimes and joins their threads.
    ~ConnectionRuntimes();

    // The runtime for the next connection.
    boost::asio::any_io_executor next();

  private:
    struct Runtime {
        boost::asio::io_context context{1};
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
            boost::asio::make_work_guard(context);
        std::thread thread;
    };
    std::vector<std::unique_ptr<Runtime>> runtimes_;
    std::atomic<std::size_t> turn_{0};
};

}  // namespace kestrow::host
