#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/connection_runtimes.hpp"
#include "app/proxy_state.hpp"

namespace kestrow::host {

// The headless application: one asynchronous runtime run by a few threads for start-up, control,
// the interface's sockets and exit, the threads on which the interface's commands do their work, the
// runtime of the proxy's accept loop and the runtimes that serve its connections, and the application state
// once core initialisation has registered it.
class Application {
  public:
    Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    boost::asio::io_context& runtime() { return runtime_; }
    boost::asio::thread_pool& command_workers() { return command_workers_; }
    ConnectionRuntimes& connection_runtimes() { return connection_runtimes_; }
    // The proxy's accept loop alone.
    ConnectionRuntimes& accept_runtime() { return accept_runtime_; }

    // Registered once by core initialisation; empty when the proxy manager could not be built.
    void register_state(std::shared_ptr<ProxyState> state) { state_.store(std::move(state)); }
    std::shared_ptr<ProxyState> state() const { return state_.load(); }
    // Why there is no state, registered instead of it; empty while there is one.
    void register_core_failure(std::string reason) {
        const std::lock_guard guard(core_failure_lock_);
        core_failure_ = std::move(reason);
    }
    std::optional<std::string> core_failure() const {
        const std::lock_guard guard(core_failure_lock_);
        return core_failure_;
    }

    // Blocks the calling thread while the runtime's threads work; the process ends through the exit
    // paths, not by returning from here.
    void join();

  private:
    boost::asio::io_context runtime_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
    boost::asio::thread_pool command_workers_;
    ConnectionRuntimes connection_runtimes_;
    ConnectionRuntimes accept_runtime_{1};
    std::atomic<std::shared_ptr<ProxyState>> state_;
    mutable std::mutex core_failure_lock_;
    std::optional<std::string> core_failure_;
};

}  // namespace kestrow::host
