#include "kestrow/utils/async_rw_lock.hpp"

#include "kestrow/utils/async_waiters.hpp"

#include <cstddef>
#include <utility>

namespace kestrow::utils {
namespace detail {

class AsyncRwLockCore final : public AsyncWaiters {
  public:
    static constexpr std::uint64_t shared_tag = 0;
    static constexpr std::uint64_t unique_tag = 1;

    bool try_lock(std::uint64_t tag) {
        const std::lock_guard lock(mutex_);
        return try_acquire_locked(tag);
    }

    void unlock_shared() {
        Ready ready;
        {
            const std::lock_guard lock(mutex_);
            --readers_;
            grant_locked(ready);
        }
        complete(ready);
    }

    void unlock_unique() {
        Ready ready;
        {
            const std::lock_guard lock(mutex_);
            writer_ = false;
            grant_locked(ready);
        }
        complete(ready);
    }

  protected:
    bool try_acquire_locked(std::uint64_t tag) override {
        // Nobody overtakes a queued waiter; that is what keeps writers from starving.
        if (writer_ || !waiters_.empty())
            return false;
        if (tag == shared_tag) {
            ++readers_;
            return true;
        }
        if (readers_ != 0)
            return false;
        writer_ = true;
        return true;
    }

    void after_cancel_locked(Ready& ready) override { grant_locked(ready); }

  private:
    // Serves the queue in order: the readers at its head together, or one writer once the lock
    // is free.
    void grant_locked(Ready& ready) {
        while (!writer_ && !waiters_.empty()) {
            auto& head = waiters_.front();
            if (head.tag == shared_tag) {
                ++readers_;
            } else if (readers_ == 0) {
                writer_ = true;
            } else {
                return;
            }
            ready.push_back(std::move(head));
            waiters_.pop_front();
        }
    }

    std::size_t readers_ = 0;
    bool writer_ = false;
};

}  // namespace detail

namespace {
constexpr auto shared_tag = detail::AsyncRwLockCore::shared_tag;
constexpr auto unique_tag = detail::AsyncRwLockCore::unique_tag;
}  // namespace

AsyncRwLock::SharedGuard& AsyncRwLock::SharedGuard::operator=(SharedGuard&& other) noexcept {
    if (this != &other) {
        unlock();
        core_ = std::move(other.core_);
    }
    return *this;
}

AsyncRwLock::SharedGuard::~SharedGuard() {
    unlock();
}

void AsyncRwLock::SharedGuard::unlock() {
    if (const auto core = std::exchange(core_, nullptr))
        core->unlock_shared();
}

AsyncRwLock::UniqueGuard& AsyncRwLock::UniqueGuard::operator=(UniqueGuard&& other) noexcept {
    if (this != &other) {
        unlock();
        core_ = std::move(other.core_);
    }
    return *this;
}

AsyncRwLock::UniqueGuard::~UniqueGuard() {
    unlock();
}

void AsyncRwLock::UniqueGuard::unlock() {
    if (const auto core = std::exchange(core_, nullptr))
        core->unlock_unique();
}

AsyncRwLock::AsyncRwLock() : core_(std::make_shared<detail::AsyncRwLockCore>()) {}

AsyncRwLock::~AsyncRwLock() = default;

boost::asio::awaitable<AsyncRwLock::SharedGuard> AsyncRwLock::lock_shared() {
    auto core = core_;
    if (core->try_lock(shared_tag))
        co_return SharedGuard(std::move(core));
    co_await core->wait(shared_tag);
    co_return SharedGuard(std::move(core));
}

boost::asio::awaitable<AsyncRwLock::UniqueGuard> AsyncRwLock::lock() {
    auto core = core_;
    if (core->try_lock(unique_tag))
        co_return UniqueGuard(std::move(core));
    co_await core->wait(unique_tag);
    co_return UniqueGuard(std::move(core));
}

std::optional<AsyncRwLock::SharedGuard> AsyncRwLock::try_lock_shared() {
    if (core_->try_lock(shared_tag))
        return SharedGuard(core_);
    return std::nullopt;
}

std::optional<AsyncRwLock::UniqueGuard> AsyncRwLock::try_lock() {
    if (core_->try_lock(unique_tag))
        return UniqueGuard(core_);
    return std::nullopt;
}

}  // namespace kestrow::utils
