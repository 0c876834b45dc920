#include "kestrow/net/tls_connection.hpp"

#include "tls_transfer.hpp"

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

TlsConnection::TlsConnection(std::unique_ptr<TlsStream> stream, std::shared_ptr<const void> keep_alive,
                             TlsSide side)
    : stream_(std::move(stream)),
      keep_alive_(std::move(keep_alive)),
      side_(side),
      transfer_(std::make_unique<Transfer>(*stream_)) {}

TlsConnection::TlsConnection() = default;
TlsConnection::TlsConnection(TlsConnection&&) noexcept = default;
TlsConnection& TlsConnection::operator=(TlsConnection&&) noexcept = default;
// The transfer state goes before the stream whose socket it names.
TlsConnection::~TlsConnection() = default;

asio::awaitable<boost::system::error_code> TlsConnection::shutdown() {
    boost::system::error_code result;
    if (!close_notify_sent_) {
        close_notify_sent_ = true;
        // Send our close_notify without waiting for the peer's: marking theirs as received
        // makes the shutdown complete as soon as ours is written. Many peers never answer.
        SSL_set_shutdown(stream_->native_handle(),
                         SSL_get_shutdown(stream_->native_handle()) | SSL_RECEIVED_SHUTDOWN);
        auto outcome = co_await utils::with_timeout(transfer_->send_close_notify(), kCloseNotifyWait);
        if (outcome) {
            const auto error = *outcome;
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
