#include "kestrow/net/tls_stream_adapter.hpp"

#include <sys/socket.h>

#include "kestrow/utils/socket_peek.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/post.hpp>

namespace kestrow::net {

namespace asio = boost::asio;

namespace detail {

void channel_read_some(ByteChannel& channel, asio::mutable_buffer buffer, ByteChannel::Handler handler) {
    if (buffer.size() == 0) {
        asio::post(channel.get_executor(),
                   asio::append(std::move(handler), boost::system::error_code(), std::size_t{0}));
        return;
    }
    channel.async_read_some(buffer, std::move(handler));
}

void channel_write_some(ByteChannel& channel, asio::const_buffer buffer, ByteChannel::Handler handler) {
    if (buffer.size() == 0) {
        asio::post(channel.get_executor(),
                   asio::append(std::move(handler), boost::system::error_code(), std::size_t{0}));
        return;
    }
    channel.async_write_some(buffer, std::move(handler));
}

}  // namespace detail

asio::awaitable<void> AnyByteStream::flush() {
    if (auto* connection = tls())
        co_await connection->flush();
}

asio::awaitable<boost::system::error_code> AnyByteStream::shutdown() {
    if (auto* connection = tls())
        co_return co_await connection->shutdown();
    if (ByteChannel* carried = channel())
        co_return co_await carried->shutdown();
    boost::system::error_code error;
    std::get<asio::ip::tcp::socket>(inner_).shutdown(asio::ip::tcp::socket::shutdown_send, error);
    co_return error;
}

asio::ip::tcp::socket& AnyByteStream::socket() {
    if (auto* connection = tls())
        return connection->socket();
    return std::get<asio::ip::tcp::socket>(inner_);
}

std::size_t AnyByteStream::read_waiting(std::span<std::uint8_t> space) {
    auto* plain = std::get_if<asio::ip::tcp::socket>(&inner_);
    if (plain == nullptr || !plain->is_open() || space.empty())
        return 0;
    // A peek first: an end of stream or an error is not taken from the reader that meets it next.
    std::uint8_t probe = 0;
    const auto peeked = utils::peek_waiting(*plain, asio::buffer(&probe, 1));
    if (!peeked || std::get<0>(*peeked) || std::get<1>(*peeked) == 0)
        return 0;
    const auto count = ::recv(plain->native_handle(), space.data(), space.size(), MSG_DONTWAIT);
    if (count <= 0)
        return 0;
    read_ += static_cast<std::uint64_t>(count);
    return static_cast<std::size_t>(count);
}

}  // namespace kestrow::net
