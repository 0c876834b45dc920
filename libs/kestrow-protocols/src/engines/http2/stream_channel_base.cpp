#include "engines/http2/stream_channel_base.hpp"

#include "kestrow/utils/log.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>
#include <exception>

namespace kestrow::protocols::http2::detail {

namespace asio = boost::asio;

namespace {
// At most this much of one write is taken at once, so a channel never holds more than that of a
// writer's bytes beyond what the stream queues.
constexpr std::size_t channel_write_take_limit = 64 * 1024;
}  // namespace

namespace {

class UpstreamStreamErrorCategory final : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "kestrow.upstream-stream"; }
    std::string message(int) const override {
        return "The server's HTTP/2 stream was reset or its connection failed";
    }
};

}  // namespace

boost::system::error_code client_stream_lost_error() {
    return asio::error::make_error_code(asio::error::connection_reset);
}

boost::system::error_code upstream_stream_lost_error() {
    static const UpstreamStreamErrorCategory category;
    return {1, category};
}

ChannelSignal::ChannelSignal(const asio::any_io_executor& executor) : executor_(executor) {}

void ChannelSignal::raise() {
    raised_ = true;
    if (timer_)
        timer_->cancel();
}

asio::awaitable<void> ChannelSignal::wait() {
    if (raised_)
        co_return;
    if (!timer_)
        timer_.emplace(executor_, asio::steady_timer::time_point::max());
    (void)co_await timer_->async_wait(asio::as_tuple(asio::use_awaitable));
}

StreamChannelBase::StreamChannelBase(asio::any_io_executor executor)
    : executor_(std::move(executor)), gone_(executor_) {}

void StreamChannelBase::async_read_some(asio::mutable_buffer buffer, Handler handler) {
    asio::dispatch(executor_, [self = shared_from_this(), buffer, handler = std::move(handler)]() mutable {
        self->start_read(buffer, std::move(handler));
    });
}

void StreamChannelBase::async_write_some(asio::const_buffer buffer, Handler handler) {
    asio::dispatch(executor_, [self = shared_from_this(), buffer, handler = std::move(handler)]() mutable {
        self->start_write(buffer, std::move(handler));
    });
}

asio::awaitable<void> StreamChannelBase::wait_until_gone() {
    // Holds the channel: the caller may let go of its stream while this waits.
    const auto self = shared_from_this();
    asio::dispatch(executor_, [self] { self->watch_close(); });
    co_await gone_.wait();
}

void StreamChannelBase::complete(Handler handler, boost::system::error_code error, std::size_t count,
                                 bool clear_slot) {
    // A cancelled operation leaves its slot alone: the handler running there is the one to clear.
    if (auto slot = asio::get_associated_cancellation_slot(handler); clear_slot && slot.is_connected())
        slot.clear();
    // Inside the operation's own start the handler must not run yet; an operation that waited
    // completes on the strand it is already on, without another trip through the scheduler.
    if (initiating_ || !clear_slot)
        asio::post(executor_, asio::append(std::move(handler), error, count));
    else
        asio::dispatch(executor_, asio::append(std::move(handler), error, count));
}

template <class Pending>
void StreamChannelBase::watch_cancellation(Pending& pending, void (StreamChannelBase::*abort)()) {
    auto slot = asio::get_associated_cancellation_slot(pending.handler);
    if (!slot.is_connected())
        return;
    slot.assign([weak = weak_from_this(), abort](asio::cancellation_type) {
        if (auto self = weak.lock())
            ((*self).*abort)();
    });
}

void StreamChannelBase::start_read(asio::mutable_buffer buffer, Handler handler) {
    const Initiating initiating(initiating_);
    if (pending_read_) {
        complete(std::move(handler), asio::error::make_error_code(asio::error::in_progress), 0);
        return;
    }
    pending_read_.emplace(PendingRead{buffer, std::move(handler)});
    watch_cancellation(*pending_read_, &StreamChannelBase::abort_read);
    serve_read();
}

void StreamChannelBase::serve_read() {
    if (!pending_read_)
        return;
    if (out_start_ < out_.size()) {
        const std::size_t count = std::min(pending_read_->buffer.size(), out_.size() - out_start_);
        std::memcpy(pending_read_->buffer.data(), out_.data() + out_start_, count);
        out_start_ += count;
        if (out_start_ == out_.size()) {
            out_.clear();
            out_start_ = 0;
        }
        auto handler = std::move(pending_read_->handler);
        pending_read_.reset();
        complete(std::move(handler), {}, count);
        return;
    }
    if (read_error_ || read_ended_) {
        auto handler = std::move(pending_read_->handler);
        pending_read_.reset();
        complete(std::move(handler),
                 read_error_ ? read_error_ : asio::error::make_error_code(asio::error::eof), 0);
        return;
    }
    if (!filling_) {
        filling_ = true;
        asio::co_spawn(executor_, fill(), asio::detached);
    }
}

void StreamChannelBase::abort_read() {
    if (!pending_read_)
        return;
    auto handler = std::move(pending_read_->handler);
    pending_read_.reset();
    complete(std::move(handler), asio::error::make_error_code(asio::error::operation_aborted), 0, false);
}

asio::awaitable<void> StreamChannelBase::fill() {
    const auto self = shared_from_this();
    std::vector<std::uint8_t> produced;
    bool ended = false;
    boost::system::error_code error;
    try {
        error = co_await produce(produced, ended);
    } catch (const std::exception& failure) {
        utils::logger()->debug("HTTP/2 stream channel read failed: {}", failure.what());
        error = lost_error();
    }
    filling_ = false;
    if (out_start_ == out_.size()) {
        out_ = std::move(produced);
        out_start_ = 0;
    } else {
        out_.insert(out_.end(), produced.begin(), produced.end());
    }
    if (ended)
        read_ended_ = true;
    if (error)
        read_error_ = error;
    serve_read();
}

void StreamChannelBase::start_write(asio::const_buffer buffer, Handler handler) {
    const Initiating initiating(initiating_);
    if (write_error_) {
        complete(std::move(handler), write_error_, 0);
        return;
    }
    if (pending_write_) {
        complete(std::move(handler), asio::error::make_error_code(asio::error::in_progress), 0);
        return;
    }
    const std::size_t count = std::min(buffer.size(), channel_write_take_limit);
    std::vector<WrittenPart> parts;
    if (auto taken = take_written({static_cast<const std::uint8_t*>(buffer.data()), count}, parts); !taken) {
        utils::logger()->debug("HTTP/2 stream channel refused a write: {}", taken.error().to_string());
        write_error_ = asio::error::make_error_code(asio::error::invalid_argument);
        abandon();
        complete(std::move(handler), write_error_, 0);
        return;
    }
    for (auto& part : parts)
        to_send_.push_back(std::move(part));
    if (to_send_.empty() && !sending_) {
        complete(std::move(handler), {}, count);
        return;
    }
    pending_write_.emplace(PendingWrite{count, std::move(handler)});
    watch_cancellation(*pending_write_, &StreamChannelBase::abort_write);
    if (!sending_) {
        sending_ = true;
        asio::co_spawn(executor_, drain(), asio::detached);
    }
}

void StreamChannelBase::abort_write() {
    if (!pending_write_)
        return;
    auto handler = std::move(pending_write_->handler);
    pending_write_.reset();
    complete(std::move(handler), asio::error::make_error_code(asio::error::operation_aborted), 0, false);
}

asio::awaitable<void> StreamChannelBase::drain() {
    const auto self = shared_from_this();
    const auto error = co_await send_queued();
    sending_ = false;
    if (pending_write_) {
        auto handler = std::move(pending_write_->handler);
        const std::size_t count = pending_write_->count;
        pending_write_.reset();
        complete(std::move(handler), error, error ? 0 : count);
    }
}

asio::awaitable<boost::system::error_code> StreamChannelBase::send_queued() {
    while (!to_send_.empty()) {
        WrittenPart part = std::move(to_send_.front());
        to_send_.pop_front();
        SentPart sent;
        try {
            sent = co_await send_part(part, to_send_.empty() ? nullptr : &to_send_.front());
        } catch (const std::exception& failure) {
            utils::logger()->debug("HTTP/2 stream channel write failed: {}", failure.what());
            sent.error = lost_error();
        }
        if (sent.took_next && !to_send_.empty())
            to_send_.pop_front();
        if (sent.error) {
            write_error_ = sent.error;
            to_send_.clear();
            co_return sent.error;
        }
    }
    co_return boost::system::error_code();
}

asio::awaitable<boost::system::error_code> StreamChannelBase::send_now(std::vector<WrittenPart> parts) {
    if (write_error_)
        co_return write_error_;
    if (sending_) {
        abandon();
        co_return asio::error::make_error_code(asio::error::in_progress);
    }
    for (auto& part : parts)
        to_send_.push_back(std::move(part));
    sending_ = true;
    const auto error = co_await send_queued();
    sending_ = false;
    co_return error;
}

asio::awaitable<boost::system::error_code> StreamChannelBase::send_parts(std::vector<WrittenPart> parts) {
    if (write_error_)
        co_return write_error_;
    std::vector<WrittenPart> taken;
    for (auto& part : parts) {
        if (auto took = take_part(std::move(part), taken); !took) {
            utils::logger()->debug("HTTP/2 stream channel refused a part: {}", took.error().to_string());
            write_error_ = asio::error::make_error_code(asio::error::invalid_argument);
            abandon();
            co_return write_error_;
        }
    }
    co_return co_await send_now(std::move(taken));
}

asio::awaitable<message::ReceivedPart> StreamChannelBase::receive_part() {
    const auto self = shared_from_this();
    // Bytes of the message already made for a byte read would be skipped.
    if (filling_ || out_start_ < out_.size())
        co_return message::ReceivedPart{asio::error::make_error_code(asio::error::invalid_argument), {}};
    if (!received_ && !receiving_) {
        receiving_ = true;
        asio::co_spawn(executor_, produce_part(), asio::detached);
    }
    while (!received_) {
        if (!part_ready_)
            part_ready_.emplace(executor_);
        part_ready_->expires_at(asio::steady_timer::time_point::max());
        (void)co_await part_ready_->async_wait(asio::as_tuple(asio::use_awaitable));
        if (!received_ &&
            (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
            co_return message::ReceivedPart{asio::error::make_error_code(asio::error::operation_aborted), {}};
    }
    auto part = std::move(*received_);
    received_.reset();
    co_return part;
}

asio::awaitable<message::ReceivedPart> StreamChannelBase::next_part() {
    co_return message::ReceivedPart{asio::error::make_error_code(asio::error::operation_not_supported), {}};
}

asio::awaitable<void> StreamChannelBase::produce_part() {
    const auto self = shared_from_this();
    message::ReceivedPart received;
    try {
        received = co_await next_part();
    } catch (const std::exception& failure) {
        utils::logger()->debug("HTTP/2 stream channel read failed: {}", failure.what());
        received.error = lost_error();
    }
    receiving_ = false;
    received_ = std::move(received);
    if (part_ready_)
        part_ready_->cancel();
}

asio::awaitable<void> watch_stream_close(std::shared_ptr<Stream> stream,
                                         std::weak_ptr<StreamChannelBase> channel) {
    co_await stream->wait_closed();
    if (auto alive = channel.lock())
        alive->stream_closed();
}

}  // namespace kestrow::protocols::http2::detail
