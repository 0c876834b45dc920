#pragma once

#include "kestrow/utils/async_waiters.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kestrow::utils {

// Why a broadcast receive produced no value.
struct BroadcastRecvError {
    enum class Kind {
        Lagged,  // the receiver fell behind; `missed` values were overwritten before it read them
        Closed,  // the channel is closed and everything sent before has been read
        Empty,   // try_recv only: nothing new yet
    };
    Kind kind = Kind::Closed;
    std::uint64_t missed = 0;

    // "lagged(n)", "closed" or "empty".
    std::string to_string() const {
        switch (kind) {
            case Kind::Lagged:
                return "lagged(" + std::to_string(missed) + ")";
            case Kind::Closed:
                return "closed";
            case Kind::Empty:
                return "empty";
        }
        return "closed";
    }
};

// A multi-producer, multi-subscriber channel with a fixed capacity.
//
// Every receiver sees each value sent after it subscribed, in order. Values are stored once as
// std::shared_ptr<const T> and shared by all receivers (never copied per receiver), so a large
// event costs one allocation however many windows listen. The channel keeps the `capacity` most
// recent values; a receiver that falls further behind gets one Lagged result with the number it
// missed and then continues with the oldest value still kept. `send` never blocks.
//
// A Broadcast object is a sending handle: copies share the channel and count as further senders.
// The channel closes when close() is called or the last sending handle is destroyed; receivers
// then read what is left and get Closed.
template <class T>
class Broadcast {
  public:
    using Value = std::shared_ptr<const T>;

    class Receiver;

    explicit Broadcast(std::size_t capacity) : core_(std::make_shared<Core>(capacity == 0 ? 1 : capacity)) {}

    Broadcast(const Broadcast& other) : core_(other.core_) { core_->add_sender(); }
    Broadcast& operator=(const Broadcast& other) {
        if (this != &other) {
            drop();
            core_ = other.core_;
            core_->add_sender();
        }
        return *this;
    }
    Broadcast(Broadcast&& other) noexcept : core_(std::move(other.core_)) {}
    Broadcast& operator=(Broadcast&& other) noexcept {
        if (this != &other) {
            drop();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~Broadcast() { drop(); }

    // Delivers `value` to every current receiver and returns how many there are. With no receiver
    // (or a closed channel) the value is dropped and 0 returned.
    std::size_t send(T value) { return send(std::make_shared<const T>(std::move(value))); }
    std::size_t send(Value value) { return core_->send(std::move(value)); }

    // A receiver that sees values sent from now on.
    Receiver subscribe() { return Receiver(core_); }

    // Ends the channel: receivers drain what was sent, then get Closed; later sends deliver nothing.
    void close() { core_->close(); }

    std::size_t receiver_count() const { return core_->receiver_count(); }
    std::size_t capacity() const { return core_->capacity(); }

  private:
    class Core final : public detail::AsyncWaiters {
      public:
        explicit Core(std::size_t capacity) : ring_(capacity) {}

        std::size_t capacity() const { return ring_.size(); }

        void add_sender() {
            const std::lock_guard lock(mutex_);
            ++senders_;
        }

        void remove_sender() {
            bool last = false;
            {
                const std::lock_guard lock(mutex_);
                last = --senders_ == 0;
            }
            if (last)
                close();
        }

        std::uint64_t add_receiver() {
            const std::lock_guard lock(mutex_);
            ++receivers_;
            return next_seq_;
        }

        void remove_receiver() {
            const std::lock_guard lock(mutex_);
            --receivers_;
        }

        std::size_t receiver_count() {
            const std::lock_guard lock(mutex_);
            return receivers_;
        }

        std::size_t send(Value value) {
            Ready ready;
            std::size_t receivers = 0;
            {
                const std::lock_guard lock(mutex_);
                if (closed_ || receivers_ == 0)
                    return 0;
                ring_[next_seq_ % ring_.size()] = std::move(value);
                ++next_seq_;
                receivers = receivers_;
                take_all_locked(ready);
            }
            complete(ready);
            return receivers;
        }

        void close() {
            Ready ready;
            {
                const std::lock_guard lock(mutex_);
                closed_ = true;
                take_all_locked(ready);
            }
            complete(ready);
        }

        // The next result for a receiver at `cursor`, or Empty when it must wait.
        std::expected<Value, BroadcastRecvError> take(std::uint64_t& cursor) {
            const std::lock_guard lock(mutex_);
            const std::uint64_t kept = next_seq_ < ring_.size() ? next_seq_ : ring_.size();
            const std::uint64_t oldest = next_seq_ - kept;
            if (cursor < oldest) {
                const auto missed = oldest - cursor;
                cursor = oldest;
                return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Lagged, missed});
            }
            if (cursor < next_seq_)
                return ring_[cursor++ % ring_.size()];
            if (closed_)
                return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Closed, 0});
            return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Empty, 0});
        }

      protected:
        // A receiver at `cursor` may go on once something was sent past it or the channel closed.
        bool try_acquire_locked(std::uint64_t cursor) override { return closed_ || next_seq_ > cursor; }

      private:
        std::vector<Value> ring_;
        std::uint64_t next_seq_ = 0;  // sequence number the next sent value gets
        std::size_t senders_ = 1;
        std::size_t receivers_ = 0;
        bool closed_ = false;
    };

    void drop() {
        if (const auto core = std::exchange(core_, nullptr))
            core->remove_sender();
    }

    std::shared_ptr<Core> core_;

  public:
    // One subscriber's view of the channel; movable, not copyable.
    class Receiver {
      public:
        Receiver(Receiver&& other) noexcept : core_(std::move(other.core_)), cursor_(other.cursor_) {}
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                drop();
                core_ = std::move(other.core_);
                cursor_ = other.cursor_;
            }
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { drop(); }

        // Waits for the next value; Lagged or Closed as described on the class. Cancellation
        // throws boost::system::system_error(operation_aborted) and loses no value.
        boost::asio::awaitable<std::expected<Value, BroadcastRecvError>> recv() {
            const auto core = core_;
            for (;;) {
                auto result = core->take(cursor_);
                if (result || result.error().kind != BroadcastRecvError::Kind::Empty)
                    co_return result;
                co_await core->wait(cursor_);
            }
        }

        // The next value if one is there, else Empty (or Lagged / Closed).
        std::expected<Value, BroadcastRecvError> try_recv() { return core_->take(cursor_); }

      private:
        friend class Broadcast;
        explicit Receiver(std::shared_ptr<Core> core)
            : core_(std::move(core)), cursor_(core_->add_receiver()) {}

        void drop() {
            if (const auto core = std::exchange(core_, nullptr))
                core->remove_receiver();
        }

        std::shared_ptr<Core> core_;
        std::uint64_t cursor_ = 0;
    };
};

}  // namespace kestrow::utils
