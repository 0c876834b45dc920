#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <utility>

namespace kestrow::protocols::http1 {

// A writer that accepts and drops everything: a body that must be read off its stream but not
// forwarded is relayed into it, so the reading side keeps its framing checks and its count.
class DiscardSink {
  public:
    using executor_type = boost::asio::any_io_executor;

    explicit DiscardSink(executor_type executor) : executor_(std::move(executor)) {}

    executor_type get_executor() const noexcept { return executor_; }
    std::uint64_t discarded() const noexcept { return discarded_; }

    template <class ConstBufferSequence, class Token>
    auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
        const std::size_t n = boost::asio::buffer_size(buffers);
        discarded_ += n;
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [](auto handler, executor_type ex, std::size_t count) {
                boost::asio::post(ex, [handler = std::move(handler), count]() mutable {
                    std::move(handler)(boost::system::error_code{}, count);
                });
            },
            token, executor_, n);
    }

  private:
    executor_type executor_;
    std::uint64_t discarded_ = 0;
};

}  // namespace kestrow::protocols::http1
