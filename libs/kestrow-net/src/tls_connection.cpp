#include "kestrow/net/tls_connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "kestrow/core/tls_names.hpp"
#include "kestrow/utils/with_timeout.hpp"

namespace kestrow::net {

namespace asio = boost::asio;

namespace {

// How long sending close_notify may take before the write side is closed anyway (a peer that
// stopped reading cannot hold the task).
constexpr auto kCloseNotifyWait = std::chrono::seconds(2);

}  // namespace

bool TlsConnection::set_cork(bool on) {
    boost::system::error_code error;
    stream_->next_layer().set_option(asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_CORK>(on), error);
    return !error;
}

bool TlsConnection::next_record_arrived(std::size_t room) const {
    // Below this a record may be a post-handshake message (a session ticket, a key update) that
    // yields no data and would leave the read waiting for more.
    constexpr std::size_t kMinRecordBody = 1024;
    constexpr std::size_t kHeaderBytes = 5;
    constexpr unsigned char kApplicationData = 23;
    if (room < kMinRecordBody)
        return false;
    SSL* const ssl = stream_->native_handle();
    if (SSL_pending(ssl) > 0)
        return true;
    // The bytes received and not yet taken by the session, as far as they lie in one piece.
    char* input = nullptr;
    const int available = BIO_nread0(SSL_get_rbio(ssl), &input);
    if (available < static_cast<int>(kHeaderBytes) || input == nullptr)
        return false;
    const auto* header = reinterpret_cast<const unsigned char*>(input);
    if (header[0] != kApplicationData)
        return false;
    const std::size_t length = (std::size_t{header[3]} << 8) | header[4];
    if (length < kMinRecordBody)
        return false;
    const std::size_t needed = kHeaderBytes + length;
    if (static_cast<std::size_t>(available) >= needed)
        return true;
    // The rest of the record may wait in the socket: the next read then takes it at once.
    boost::system::error_code error;
    const std::size_t in_socket = stream_->next_layer().available(error);
    return !error && static_cast<std::size_t>(available) + in_socket >= needed;
}

TlsConnection::TlsConnection(std::unique_ptr<TlsStream> stream, std::shared_ptr<const void> keep_alive,
                             TlsSide side)
    : stream_(std::move(stream)), keep_alive_(std::move(keep_alive)), side_(side) {}

asio::awaitable<boost::system::error_code> TlsConnection::shutdown() {
    boost::system::error_code result;
    if (!close_notify_sent_) {
        close_notify_sent_ = true;
        // Send our close_notify without waiting for the peer's: marking theirs as received
        // makes the shutdown complete as soon as ours is written. Many peers never answer.
        SSL_set_shutdown(stream_->native_handle(),
                         SSL_get_shutdown(stream_->native_handle()) | SSL_RECEIVED_SHUTDOWN);
        auto goodbye = stream_->async_shutdown(asio::as_tuple(asio::use_awaitable));
        auto outcome = co_await utils::with_timeout(std::move(goodbye), kCloseNotifyWait);
        if (outcome) {
            const auto [error] = *outcome;
            // The peer closing the TCP stream instead of answering is the common case.
            if (error && error != asio::error::eof && error != asio::ssl::error::stream_truncated)
                result = error;
        }
    }
    boost::system::error_code ignored;
    stream_->next_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    co_return result;
}

std::optional<std::string> TlsConnection::alpn_protocol() const {
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(stream_->native_handle(), &data, &length);
    if (data == nullptr || length == 0)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data), length);
}

std::optional<std::string> TlsConnection::protocol_version() const {
    SSL* const ssl = stream_->native_handle();
    if (!SSL_is_init_finished(ssl))
        return std::nullopt;
    switch (SSL_version(ssl)) {
        case TLS1_2_VERSION:
            return "TLSv1_2";
        case TLS1_3_VERSION:
            return "TLSv1_3";
        default:
            return core::tls_version_name(SSL_get_version(ssl));
    }
}

std::optional<std::string> TlsConnection::negotiated_cipher_suite() const {
    SSL* const ssl = stream_->native_handle();
    const SSL_CIPHER* cipher = SSL_is_init_finished(ssl) ? SSL_get_current_cipher(ssl) : nullptr;
    if (cipher == nullptr)
        return std::nullopt;
    const char* standard = SSL_CIPHER_standard_name(cipher);
    return core::tls_cipher_name(standard != nullptr ? standard : SSL_CIPHER_get_name(cipher));
}

AlpnResult extract_alpn_from_tls(const TlsConnection& connection) {
    return AlpnResult::from_negotiated(connection.alpn_protocol());
}

}  // namespace kestrow::net
