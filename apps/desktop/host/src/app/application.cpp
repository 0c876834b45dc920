#include "app/application.hpp"

#include <algorithm>

namespace kestrow::host {

namespace {

constexpr unsigned kControlThreads = 2;
constexpr unsigned kCommandWorkers = 2;

unsigned connection_thread_count() {
    return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

}  // namespace

Application::Application()
    : work_(boost::asio::make_work_guard(runtime_)),
      command_workers_(kCommandWorkers),
      connection_runtimes_(connection_thread_count()) {
    for (unsigned i = 0; i < kControlThreads; ++i) {
        workers_.emplace_back([this] { runtime_.run(); });
    }
}

void Application::join() {
    for (auto& worker : workers_) {
        worker.join();
    }
}

}  // namespace kestrow::host
