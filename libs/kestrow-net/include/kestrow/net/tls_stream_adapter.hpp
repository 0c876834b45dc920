#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <utility>
#include <variant>

#include "kestrow/net/tls_connection.hpp"

namespace kestrow::net {

// One stream type over either a TLS connection or a plain TCP socket, so that the HTTP/1
// code runs unchanged on both. It is an AsyncReadStream and AsyncWriteStream.
class TlsStreamAdapter {
  public:
    using executor_type = boost::asio::any_io_executor;

    explicit TlsStreamAdapter(TlsConnection connection) : inner_(std::move(connection)) {}
    explicit TlsStreamAdapter(boost::asio::ip::tcp::socket socket) : inner_(std::move(socket)) {}

    executor_type get_executor() {
        return std::visit([](auto& stream) -> executor_type { return stream.get_executor(); }, inner_);
    }

    template <class MutableBufferSequence, class ReadToken>
    auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
        return boost::asio::async_initiate<ReadToken, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBufferSequence& bufs) {
                std::visit([&](auto& stream) { stream.async_read_some(bufs, std::move(handler)); }, inner_);
            },
            token, buffers);
    }

    template <class ConstBufferSequence, class WriteToken>
    auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
        return boost::asio::async_initiate<WriteToken, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBufferSequence& bufs) {
                std::visit([&](auto& stream) { stream.async_write_some(bufs, std::move(handler)); }, inner_);
            },
            token, buffers);
    }

    // A plain TCP stream has nothing to flush: this completes at once without touching it.
    boost::asio::awaitable<void> flush();

    // TLS: close_notify, then the write side; plain TCP: the write side.
    boost::asio::awaitable<boost::system::error_code> shutdown();

    bool is_tls() const { return std::holds_alternative<TlsConnection>(inner_); }
    TlsConnection* tls() { return std::get_if<TlsConnection>(&inner_); }
    boost::asio::ip::tcp::socket& socket();

  private:
    std::variant<TlsConnection, boost::asio::ip::tcp::socket> inner_;
};

}  // namespace kestrow::net
