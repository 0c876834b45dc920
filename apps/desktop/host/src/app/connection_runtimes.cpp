#include "app/connection_runtimes.hpp"

#include <algorithm>

namespace kestrow::host {

ConnectionRuntimes::ConnectionRuntimes(std::size_t count) {
    const std::size_t wanted = std::max<std::size_t>(count, 1);
    for (std::size_t i = 0; i < wanted; ++i) {
        auto runtime = std::make_unique<Runtime>();
        runtime->thread = std::thread([context = &runtime->context] { context->run(); });
        runtimes_.push_back(std::move(runtime));
    }
}

ConnectionRuntimes::~ConnectionRuntimes() {
    for (auto& runtime : runtimes_) {
        runtime->work.reset();
        runtime->context.stop();
    }
    for (auto& runtime : runtimes_) {
        if (runtime->thread.joinable())
            runtime->thread.join();
    }
}

boost::asio::any_io_executor ConnectionRuntimes::next() {
    const auto index = turn_.fetch_add(1, std::memory_order_relaxed) % runtimes_.size();
    return runtimes_[index]->context.get_executor();
}

}  // namespace kestrow::host
