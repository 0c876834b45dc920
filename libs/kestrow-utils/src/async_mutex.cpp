#include "kestrow/utils/async_mutex.hpp"

#include "kestrow/utils/async_waiters.hpp"

#include <utility>

namespace kestrow::utils {
namespace detail {

class AsyncMutexCore final : public AsyncWaiters {
  public:
    bool try_lock() {
        const std::lock_guard lock(mutex_);
        return try_acquire_locked(0);
    }

    void unlock() {
        Ready ready;
        {
            const std::lock_guard lock(mutex_);
            if (waiters_.empty()) {
                locked_ = false;
            } else {
                // Hand-over: the lock stays taken and now belongs to the oldest waiter.
                ready.push_back(std::move(waiters_.front()));
                waiters_.pop_front();
            }
        }
        complete(ready);
    }

  protected:
    bool try_acquire_locked(std::uint64_t) override {
        if (locked_ || !waiters_.empty())
            return false;
        locked_ = true;
        return true;
    }

  private:
    bool locked_ = false;
};

}  // namespace detail

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        unlock();
        core_ = std::move(other.core_);
    }
    return *this;
}

AsyncMutex::Guard::~Guard() {
    unlock();
}

void AsyncMutex::Guard::unlock() {
    if (const auto core = std::exchange(core_, nullptr))
        core->unlock();
}

AsyncMutex::AsyncMutex() : core_(std::make_shared<detail::AsyncMutexCore>()) {}

AsyncMutex::~AsyncMutex() = default;

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    auto core = core_;  // the frame keeps the state alive even if the caller misuses lifetimes
    if (core->try_lock())
        co_return Guard(std::move(core));
    co_await core->wait(0);
    co_return Guard(std::move(core));
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    if (core_->try_lock())
        return Guard(core_);
    return std::nullopt;
}

}  // namespace kestrow::utils
