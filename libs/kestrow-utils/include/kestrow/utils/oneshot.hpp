#pragma once

#include "kestrow/utils/async_waiters.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrow::utils {

// Why a one-shot receive produced no value.
enum class OneshotError {
    SenderDropped,    // the sender went away without sending
    AlreadyReceived,  // the value was taken by an earlier receive
};

namespace detail {

template <class T>
class OneshotCore final : public AsyncWaiters {
  public:
    // False when the receiver is gone or a value was already sent; the value is then dropped.
    bool send(T value) {
        Ready ready;
        {
            const std::lock_guard lock(mutex_);
            if (!receiver_alive_ || sent_)
                return false;
            value_.emplace(std::move(value));
            sent_ = true;
            take_all_locked(ready);
        }
        complete(ready);
        return true;
    }

    void drop_sender() {
        Ready ready;
        {
            const std::lock_guard lock(mutex_);
            sender_alive_ = false;
            take_all_locked(ready);
        }
        complete(ready);
    }

    void drop_receiver() {
        const std::lock_guard lock(mutex_);
        receiver_alive_ = false;
        value_.reset();
    }

    bool receiver_alive() {
        const std::lock_guard lock(mutex_);
        return receiver_alive_;
    }

    // The value, an error, or nullopt while the receiver must still wait.
    std::optional<std::expected<T, OneshotError>> take() {
        const std::lock_guard lock(mutex_);
        if (value_) {
            // Made in place: no temporary expected is moved into the optional.
            std::optional<std::expected<T, OneshotError>> taken(std::in_place, std::in_place,
                                                                std::move(*value_));
            value_.reset();
            return taken;
        }
        if (sent_)
            return std::expected<T, OneshotError>(std::unexpected(OneshotError::AlreadyReceived));
        if (!sender_alive_)
            return std::expected<T, OneshotError>(std::unexpected(OneshotError::SenderDropped));
        return std::nullopt;
    }

  protected:
    bool try_acquire_locked(std::uint64_t) override { return sent_ || !sender_alive_; }

  private:
    std::optional<T> value_;
    bool sent_ = false;
    bool sender_alive_ = true;
    bool receiver_alive_ = true;
};

}  // namespace detail

template <class T>
class OneshotReceiver;

// The sending half of a one-shot channel: sends at most one value. Destroying it without sending
// wakes the receiver with SenderDropped.
template <class T>
class OneshotSender {
  public:
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            drop();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;
    ~OneshotSender() { drop(); }

    // True when the value was handed over; false when the receiver is gone or a value was sent
    // before (the value is then dropped).
    bool send(T value) { return core_ && core_->send(std::move(value)); }

    // True once the receiver has been destroyed: nobody will read what is sent.
    bool is_closed() const { return !core_ || !core_->receiver_alive(); }

  private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
    explicit OneshotSender(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}

    void drop() {
        if (const auto core = std::exchange(core_, nullptr))
            core->drop_sender();
    }

    std::shared_ptr<detail::OneshotCore<T>> core_;
};

// The receiving half of a one-shot channel.
template <class T>
class OneshotReceiver {
  public:
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            drop();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    OneshotReceiver(const OneshotReceiver&) = delete;
    OneshotReceiver& operator=(const OneshotReceiver&) = delete;
    ~OneshotReceiver() { drop(); }

    // Waits for the value; SenderDropped when the sender went away without sending. Cancellation
    // throws boost::system::system_error(operation_aborted); a value sent later can still be received.
    boost::asio::awaitable<std::expected<T, OneshotError>> receive() {
        const auto core = core_;
        for (;;) {
            if (auto result = core->take())
                co_return std::move(*result);
            co_await core->wait(0);
        }
    }

    // The value if it has arrived; nullopt while it may still come.
    std::optional<std::expected<T, OneshotError>> try_receive() { return core_->take(); }

  private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}

    void drop() {
        if (const auto core = std::exchange(core_, nullptr))
            core->drop_receiver();
    }

    std::shared_ptr<detail::OneshotCore<T>> core_;
};

// A connected sender / receiver pair.
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto core = std::make_shared<detail::OneshotCore<T>>();
    return {OneshotSender<T>(core), OneshotReceiver<T>(core)};
}

}  // namespace kestrow::utils
