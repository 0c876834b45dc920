#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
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
}  // namespace detail

// One stream type over a TLS connection, a plain TCP socket or a byte channel (one stream of a
// multiplexed connection), so that the HTTP/1 code runs unchanged on all of them. It is an
// AsyncReadStream and AsyncWriteStream.
class TlsStreamAdapter {
  public:
    using executor_type = boost::asio::any_io_executor;

    explicit TlsStreamAdapter(TlsConnection connection) : inner_(std::move(connection)) {}
    explicit TlsStreamAdapter(boost::asio::ip::tcp::socket socket) : inner_(std::move(socket)) {}
    explicit TlsStreamAdapter(std::shared_ptr<ByteChannel> channel) : inner_(std::move(channel)) {}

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
                                ByteChannel::Handler(std::move(handler)));
                        else
                            stream.async_read_some(bufs, std::move(handler));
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
                                ByteChannel::Handler(std::move(handler)));
                        else
                            stream.async_write_some(bufs, std::move(handler));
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

  private:
    std::variant<TlsConnection, boost::asio::ip::tcp::socket, std::shared_ptr<ByteChannel>> inner_;
};

}  // namespace kestrow::net
