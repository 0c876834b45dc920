#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <utility>

// A lock that coroutines may hold across waits, first come first served. A channel with room for one
// value: taking the lock puts the value in (waiting while another holder's value is there), giving it
// back takes the value out.
namespace kestrow::protocols::http2::detail {

class StrandLock {
  public:
    explicit StrandLock(const boost::asio::any_io_executor& executor) : slot_(executor, 1) {}

    class Held {
      public:
        explicit Held(StrandLock& lock) : lock_(&lock) {}
        Held(Held&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Held& operator=(Held&&) = delete;
        ~Held() {
            if (lock_)
                lock_->slot_.try_receive([](boost::system::error_code) {});
        }

      private:
        StrandLock* lock_;
    };

    boost::asio::awaitable<Held> lock() {
        (void)co_await slot_.async_send(boost::system::error_code{},
                                        boost::asio::as_tuple(boost::asio::use_awaitable));
        co_return Held(*this);
    }

  private:
    boost::asio::experimental::channel<void(boost::system::error_code)> slot_;
};

}  // namespace kestrow::protocols::http2::detail
