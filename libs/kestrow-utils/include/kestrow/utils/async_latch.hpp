#pragma once

#include "kestrow/utils/async_waiters.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <mutex>

namespace kestrow::utils {

// Something that happens once, awaited by any number of coroutines: those waiting when it opens go
// on, and so does every later wait, at once. A wait can be given a time limit with with_timeout.
// Create it with std::make_shared; open it from any thread.
class AsyncLatch final : public detail::AsyncWaiters {
  public:
    void open() {
        Ready ready;
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
            take_all_locked(ready);
        }
        complete(ready);
    }

    bool is_open() {
        const std::lock_guard lock(mutex_);
        return open_;
    }

    boost::asio::awaitable<void> wait() { co_await AsyncWaiters::wait(0); }

  protected:
    bool try_acquire_locked(std::uint64_t) override { return open_; }

  private:
    bool open_ = false;
};

}  // namespace kestrow::utils
