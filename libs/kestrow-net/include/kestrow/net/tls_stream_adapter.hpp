#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "kestrow/net/byte_channel.hpp"
#include "kestrow/net/tls_connection.hpp"

namespace kestrow::net {

namespace detail {
// The first buffer of a sequence that has room, or an empty one.
template <class Buffer, class BufferSequence>
Buffer first_nonempty_buffer(const BufferSequence& buffers) {
    const auto end = boost::asio::buffer_sequence_end(buffers);
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end; ++it) {
        const Buffer buffer(*it);
        if (buffer.size() != 0)
            return buffer;
    }
    return Buffer();
}

// A channel is handed one buffer at a time; an empty one completes at once with nothing moved.
void channel_read_some(ByteChannel& channel, boost::asio::mutable_buffer buffer,
                       ByteChannel::Handler handler);
void channel_write_some(ByteChannel& channel, boost::asio::const_buffer buffer, ByteChannel::Handler handler);

// Adds the bytes an operation moved to `counter`, then completes with the handler it wraps. The
// wrapped handler's executor, allocator and cancellation slot stay its own (see the associator below).
template <class Handler>
struct CountingHandler {
    Handler handler;
    std::uint64_t* counter;

    void operator()(boost::system::error_code error, std::size_t moved) {
        *counter += moved;
        std::move(handler)(error, moved);
    }
};
}  // namespace detail

// One stream type over a TLS connection, a plain TCP socket or a byte channel (one stream of a
// multiplexed connection), so that the HTTP/1 code runs unchanged on all of them. It is an
// AsyncReadStream and AsyncWriteStream.
class AnyByteStream {
  public:
    using executor_type = boost::asio::any_io_executor;

    explicit AnyByteStream(TlsConnection connection) : inner_(std::move(connection)) {}
    explicit AnyByteStream(boost::asio::ip::tcp::socket socket) : inner_(std::move(socket)) {}
    explicit AnyByteStream(std::shared_ptr<ByteChannel> channel) : inner_(std::move(channel)) {}

    executor_type get_executor() {
        return std::visit(
            [](auto& stream) -> executor_type {
                if constexpr (std::is_same_v<std::decay_t<decltype(stream)>, std::shared_ptr<ByteChannel>>)
                    return stream->get_executor();
                else
                    return stream.get_executor();
            },
            inner_);
    }

    template <class MutableBufferSequence, class ReadToken>
    auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
        return boost::asio::async_initiate<ReadToken, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBufferSequence& bufs) {
                std::visit(
                    [&](auto& stream) {
                        if constexpr (std::is_same_v<std::decay_t<decltype(stream)>,
                                                     std::shared_ptr<ByteChannel>>)
                            detail::channel_read_some(
                                *stream, detail::first_nonempty_buffer<boost::asio::mutable_buffer>(bufs),
                                ByteChannel::Handler(counted(std::move(handler), read_)));
                        else
                            stream.async_read_some(bufs, counted(std::move(handler), read_));
                    },
                    inner_);
            },
            token, buffers);
    }

    template <class ConstBufferSequence, class WriteToken>
    auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
        return boost::asio::async_initiate<WriteToken, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBufferSequence& bufs) {
                std::visit(
                    [&](auto& stream) {
                        if constexpr (std::is_same_v<std::decay_t<decltype(stream)>,
                                                     std::shared_ptr<ByteChannel>>)
                            detail::channel_write_some(
                                *stream, detail::first_nonempty_buffer<boost::asio::const_buffer>(bufs),
                                ByteChannel::Handler(counted(std::move(handler), written_)));
                        else
                            stream.async_write_some(bufs, counted(std::move(handler), written_));
                    },
                    inner_);
            },
            token, buffers);
    }

    // Plain TCP and a channel have nothing to flush: this completes at once without touching them.
    boost::asio::awaitable<void> flush();

    // TLS: close_notify, then the write side; plain TCP: the write side; a channel: its shutdown.
    boost::asio::awaitable<boost::system::error_code> shutdown();

    bool is_tls() const { return std::holds_alternative<TlsConnection>(inner_); }
    TlsConnection* tls() { return std::get_if<TlsConnection>(&inner_); }
    // The channel this stream carries; null for a socket or a TLS connection.
    ByteChannel* channel() {
        auto* held = std::get_if<std::shared_ptr<ByteChannel>>(&inner_);
        return held ? held->get() : nullptr;
    }
    // The socket under a TLS connection or plain TCP. A channel has none (it throws
    // std::bad_variant_access): watch peers through peer_watch.hpp, which knows both kinds.
    boost::asio::ip::tcp::socket& socket();

    // What was read and written since the last call (or since the stream was made). Over TLS these
    // are the bytes inside the records; over a channel, what the channel counts when it counts
    // (an HTTP/2 stream, its frames), else the bytes of the HTTP/1 message it carries.
    TransferredBytes take_transferred() {
        const TransferredBytes taken{read_, written_};
        read_ = 0;
        written_ = 0;
        if (ByteChannel* const carried = channel())
            if (const auto own = carried->take_transferred())
                return *own;
        return taken;
    }
    // Reads at once, without waiting, what a plain socket already holds into `space` (counted as
    // read); 0 when nothing is waiting, at the end of the stream or on an error (left for the next
    // read to meet), and always over TLS or a channel.
    std::size_t read_waiting(std::span<std::uint8_t> space);

    // Counts bytes of a message that reached the reader another way than through this stream (a
    // channel that counts for itself is not added to).
    void count_read(std::uint64_t bytes) { read_ += bytes; }

  private:
    template <class Handler>
    static detail::CountingHandler<Handler> counted(Handler handler, std::uint64_t& counter) {
        return {std::move(handler), &counter};
    }

    std::variant<TlsConnection, boost::asio::ip::tcp::socket, std::shared_ptr<ByteChannel>> inner_;
    std::uint64_t read_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace kestrow::net

template <template <class, class> class Associator, class Handler, class DefaultCandidate>
struct boost::asio::associator<Associator, kestrow::net::detail::CountingHandler<Handler>, DefaultCandidate> {
    using type = typename Associator<Handler, DefaultCandidate>::type;

    static type get(const kestrow::net::detail::CountingHandler<Handler>& counting) noexcept {
        return Associator<Handler, DefaultCandidate>::get(counting.handler);
    }
    static auto get(const kestrow::net::detail::CountingHandler<Handler>& counting,
                    const DefaultCandidate& candidate) noexcept
        -> decltype(Associator<Handler, DefaultCandidate>::get(counting.handler, candidate)) {
        return Associator<Handler, DefaultCandidate>::get(counting.handler, candidate);
    }
};
