#include "app/application.hpp"

#include <algorithm>

namespace kestrow::host {

Application::Application() : work_(boost::asio::make_work_guard(runtime_)) {
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < count; ++i) {
        workers_.emplace_back([this] { runtime_.run(); });
    }
}

void Application::join() {
    for (auto& worker : workers_) {
        worker.join();
    }
}

}  // namespace kestrow::host
