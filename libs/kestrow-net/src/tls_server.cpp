#include "kestrow/net/tls_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kestrow/utils/log.hpp"
#include "tls_error_text.hpp"

namespace kestrow::net {

namespace asio = boost::asio;
using utils::HttpError;
using utils::Result;

asio::awaitable<Result<TlsConnection>> TlsServer::accept(std::shared_ptr<const TlsServerConfig> config,
                                                         asio::ip::tcp::socket stream) {
    return accept(std::move(config), std::move(stream), std::vector<std::uint8_t>{});
}

asio::awaitable<Result<TlsConnection>> TlsServer::accept(std::shared_ptr<const TlsServerConfig> config,
                                                         asio::ip::tcp::socket stream,
                                                         std::vector<std::uint8_t> early_bytes) {
    const auto log = utils::logger();
    log->debug("Accepting TLS connection");
    auto tls = std::make_unique<TlsStream>(std::move(stream), config->context());
    const auto [error, used] = co_await tls->async_handshake(
        asio::ssl::stream_base::server, asio::buffer(early_bytes), asio::as_tuple(asio::use_awaitable));
    (void)used;
    if (!error) {
        log->debug("TLS connection accepted successfully");
        co_return TlsConnection(std::move(tls), std::move(config), TlsSide::Server);
    }
    const std::string text = detail::handshake_error_text(error, tls->native_handle());
    const auto cause = HttpError::io_cause_of(error);
    if (detail::closed_during_handshake(cause)) {
        log->warn("Client closed TLS handshake early: {}", text);
    } else if (detail::distrusts_certificate_issuer(cause)) {
        log->warn("TLS accept failed because the client did not trust the MITM certificate: {}", text);
    } else {
        log->error("TLS accept failed: {}", text);
    }
    co_return std::unexpected(
        HttpError::TlsHandshakeFailed("Client TLS handshake failed: " + text).with_cause(cause));
}

}  // namespace kestrow::net
