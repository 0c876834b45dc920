#include "kestrow/net/tls_stream_adapter.hpp"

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

asio::awaitable<void> TlsStreamAdapter::flush() {
    if (auto* connection = tls())
        co_await connection->flush();
}

asio::awaitable<boost::system::error_code> TlsStreamAdapter::shutdown() {
    if (auto* connection = tls())
        co_return co_await connection->shutdown();
    if (ByteChannel* carried = channel())
        co_return co_await carried->shutdown();
    boost::system::error_code error;
    std::get<asio::ip::tcp::socket>(inner_).shutdown(asio::ip::tcp::socket::shutdown_send, error);
    co_return error;
}

asio::ip::tcp::socket& TlsStreamAdapter::socket() {
    if (auto* connection = tls())
        return connection->socket();
    return std::get<asio::ip::tcp::socket>(inner_);
}

}  // namespace kestrow::net
