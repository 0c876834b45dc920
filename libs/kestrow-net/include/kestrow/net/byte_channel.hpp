#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

// A byte stream that is not a socket: something that speaks HTTP/1.1 bytes on one side and another
// protocol on the other (one stream of a multiplexed connection). AnyByteStream carries it so the
// HTTP/1 code runs on it unchanged.
namespace kestrow::net {

// The face of a channel that hands its message over in parts rather than as bytes. Its interface
// belongs to the codecs above (protocols::message::MessageChannel is the one class derived from
// it); here it is only named, so that a channel can say that it has one.
class MessageFace {
  protected:
    MessageFace() = default;
    MessageFace(const MessageFace&) = default;
    MessageFace& operator=(const MessageFace&) = default;
    ~MessageFace() = default;
};

// The bytes a stream moved each way since they were last taken.
struct TransferredBytes {
    std::uint64_t read = 0;
    std::uint64_t written = 0;
};

class ByteChannel {
  public:
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

    virtual ~ByteChannel() = default;

    virtual boost::asio::any_io_executor get_executor() = 0;
    // Reads at least one byte into `buffer` (end of stream: boost::asio::error::eof).
    virtual void async_read_some(boost::asio::mutable_buffer buffer, Handler handler) = 0;
    // Takes at least one byte of `buffer`.
    virtual void async_write_some(boost::asio::const_buffer buffer, Handler handler) = 0;
    // Ends the writing side.
    virtual boost::asio::awaitable<boost::system::error_code> shutdown() = 0;
    // Completes once the far end is gone (the peer reset the stream or its connection ended).
    virtual boost::asio::awaitable<void> wait_until_gone() = 0;
    // Whether bytes nobody asked for, or the far end's departure, are already known.
    virtual bool has_spoken() const = 0;
    // The far end gave its final answer while the request was still being written, and takes no
    // more of it (an HTTP/2 server may answer an upload it refuses, then reset the stream with
    // NO_ERROR): a failed write lost nothing the answer needs, and the answer can still be read.
    virtual bool answered_early() const { return false; }
    // The channel's message face, when it has one.
    virtual MessageFace* message_face() { return nullptr; }
    // What the far side carried since the last call, counted in its own protocol's terms, for a
    // channel that counts it so; none leaves the count to the stream that carries the channel.
    virtual std::optional<TransferredBytes> take_transferred() { return std::nullopt; }

  protected:
    ByteChannel() = default;
};

}  // namespace kestrow::net
