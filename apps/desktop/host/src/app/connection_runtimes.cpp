#include "app/connection_runtimes.hpp"

#include <algorithm>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace kestrow::host {
namespace {

// Makes the runtime's reactor (its epoll, wake-up and timer descriptors) now. Left to the first socket
// or timer of the runtime, it would be made whenever that comes, perhaps while the process is out of
// descriptors, and its failure there is an exception that ends the process.
void make_reactor_now(boost::asio::io_context& context) {
    const boost::asio::ip::tcp::socket socket(context);
    const boost::asio::steady_timer timer(context);
}

}  // namespace

ConnectionRuntimes::ConnectionRuntimes(std::size_t count) {
    const std::size_t wanted = std::max<std::size_t>(count, 1);
    for (std::size_t i = 0; i < wanted; ++i) {
        auto runtime = std::make_unique<Runtime>();
        make_reactor_now(runtime->context);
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
