#include "kestrow/net/tls_stream_adapter.hpp"

namespace kestrow::net {

namespace asio = boost::asio;

asio::awaitable<void> TlsStreamAdapter::flush() {
    if (auto* connection = tls())
        co_await connection->flush();
}

asio::awaitable<boost::system::error_code> TlsStreamAdapter::shutdown() {
    if (auto* connection = tls())
        co_return co_await connection->shutdown();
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
