#pragma once

#include "kestrow/net/byte_channel.hpp"
#include "kestrow/protocols/engines/http2/h2_session.hpp"
#include "kestrow/protocols/engines/http2/written_message.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kestrow::protocols::http2::detail {

// HTTP/2 error codes a channel resets its stream with.
inline constexpr std::uint32_t channel_reset_internal_error = 0x2;
inline constexpr std::uint32_t channel_reset_cancel = 0x8;

// Something that happens once; coroutines wait for it. The timer is made by the first wait: most
// signals are raised, or never, without anyone waiting.
class ChannelSignal {
  public:
    explicit ChannelSignal(const boost::asio::any_io_executor& executor);
    void raise();
    bool raised() const noexcept { return raised_; }
    // Completes once raised, or when this wait is cancelled.
    boost::asio::awaitable<void> wait();

  private:
    boost::asio::any_io_executor executor_;
    std::optional<boost::asio::steady_timer> timer_;
    bool raised_ = false;
};

// What a part of the written message came to once sent.
struct SentPart {
    boost::system::error_code error;
    // The part after it (the end of the message) went with it.
    bool took_next = false;
};

// The byte channel machinery both stream channels share. Every operation starts and completes on
// the channel's executor (the connection's strand). A read is served from the HTTP/1 bytes already
// produced, else one more piece is produced for it; a write is taken apart into the parts of the
// written message, and completes once they were handed to the stream. A cancelled operation
// completes at once with operation_aborted: a piece produced for it stays for the next read, parts
// taken from it are still sent.
class StreamChannelBase : public net::ByteChannel,
                          public message::MessageChannel,
                          public std::enable_shared_from_this<StreamChannelBase> {
  public:
    explicit StreamChannelBase(boost::asio::any_io_executor executor);

    boost::asio::any_io_executor get_executor() override { return executor_; }
    void async_read_some(boost::asio::mutable_buffer buffer, Handler handler) override;
    void async_write_some(boost::asio::const_buffer buffer, Handler handler) override;
    boost::asio::awaitable<void> wait_until_gone() override;
    net::MessageFace* message_face() override { return this; }
    // Parts handed over whole go the way of the parts taken from written bytes, after them.
    boost::asio::awaitable<boost::system::error_code> send_parts(std::vector<WrittenPart> parts) override;
    // The arriving message in parts, each made by a task of its own (next_part): a cancelled wait
    // leaves the part it waited for to the next call, and the stream's own waits are never cancelled
    // halfway. Not to be mixed with byte reads within one message part.
    boost::asio::awaitable<message::ReceivedPart> receive_part() override;

    // Called when the stream closed, for whatever reason, once somebody waits for the peer to go.
    virtual void stream_closed() = 0;

  protected:
    // Appends the next bytes of the HTTP/1 view to `out` (possibly none), sets `ended` at its end.
    virtual boost::asio::awaitable<boost::system::error_code> produce(std::vector<std::uint8_t>& out,
                                                                      bool& ended) = 0;
    // Takes apart written bytes.
    virtual utils::Result<void> take_written(std::span<const std::uint8_t> bytes,
                                             std::vector<WrittenPart>& parts) = 0;
    // The next part of the arriving message, for receive_part.
    virtual boost::asio::awaitable<message::ReceivedPart> next_part();
    // Takes one part handed over whole.
    virtual utils::Result<void> take_part(WrittenPart part, std::vector<WrittenPart>& parts) = 0;
    // Sends one part; `next` is the part queued after it, if any.
    virtual boost::asio::awaitable<SentPart> send_part(WrittenPart& part, const WrittenPart* next) = 0;
    // Starts watching for the stream's close (on the strand), for a wait until the peer is gone.
    // Nobody waits on most channels, so none is watched before.
    virtual void watch_close() = 0;
    // A write could not be taken or sent: the exchange on the stream cannot go on.
    virtual void abandon() = 0;
    // What a pending operation sees when the stream was reset or its connection failed.
    virtual boost::system::error_code lost_error() const = 0;

    // Sends `parts` after whatever is queued; for the end of the writing side. Fails when a write
    // is still being sent (it was cancelled; the stream is then abandoned).
    boost::asio::awaitable<boost::system::error_code> send_now(std::vector<WrittenPart> parts);
    // A shared pointer of the derived type.
    template <class Derived>
    std::shared_ptr<Derived> self_as() {
        return std::static_pointer_cast<Derived>(shared_from_this());
    }

    boost::asio::any_io_executor executor_;
    ChannelSignal gone_;

  private:
    struct PendingRead {
        boost::asio::mutable_buffer buffer;
        Handler handler;
    };
    struct PendingWrite {
        std::size_t count = 0;
        Handler handler;
    };

    void start_read(boost::asio::mutable_buffer buffer, Handler handler);
    void start_write(boost::asio::const_buffer buffer, Handler handler);
    void serve_read();
    void abort_read();
    void abort_write();
    boost::asio::awaitable<void> fill();
    boost::asio::awaitable<void> produce_part();
    boost::asio::awaitable<void> drain();
    boost::asio::awaitable<boost::system::error_code> send_queued();
    void complete(Handler handler, boost::system::error_code error, std::size_t count,
                  bool clear_slot = true);
    template <class Pending>
    void watch_cancellation(Pending& pending, void (StreamChannelBase::*abort)());

    // Marks the span of starting an operation (which may run a spawned fill or drain up to its
    // first wait): a completion within it is posted.
    class Initiating {
      public:
        explicit Initiating(bool& flag) : flag_(flag), was_(std::exchange(flag, true)) {}
        ~Initiating() { flag_ = was_; }
        Initiating(const Initiating&) = delete;
        Initiating& operator=(const Initiating&) = delete;

      private:
        bool& flag_;
        bool was_;
    };
    bool initiating_ = false;

    std::vector<std::uint8_t> out_;
    std::size_t out_start_ = 0;
    bool filling_ = false;
    bool read_ended_ = false;
    boost::system::error_code read_error_;
    std::optional<PendingRead> pending_read_;

    // The part made for receive_part and not yet taken; part_ready_ wakes its wait.
    std::optional<message::ReceivedPart> received_;
    bool receiving_ = false;
    std::optional<boost::asio::steady_timer> part_ready_;

    std::deque<WrittenPart> to_send_;
    bool sending_ = false;
    boost::system::error_code write_error_;
    std::optional<PendingWrite> pending_write_;
};

// Waits until `stream` closes, then tells the channel if it is still there.
boost::asio::awaitable<void> watch_stream_close(std::shared_ptr<Stream> stream,
                                                std::weak_ptr<StreamChannelBase> channel);

// A client stream reset by the client, or whose connection ended: a peer disconnect
// (connection_reset), which the request stage takes for a client that went away.
boost::system::error_code client_stream_lost_error();
// An upstream stream reset by the server, or whose connection failed: an error of its own that is
// no peer disconnect, so that the request stage takes it for a failed exchange with the server, not
// for a client that went away.
boost::system::error_code upstream_stream_lost_error();

}  // namespace kestrow::protocols::http2::detail
