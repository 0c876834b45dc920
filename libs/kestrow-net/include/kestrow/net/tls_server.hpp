#pragma once

#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "kestrow/net/tls_config.hpp"
#include "kestrow/net/tls_connection.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::net {

struct TlsServer {
    // The server side of a handshake on an accepted TCP stream. No time limit here: callers
    // that need one wrap the call. Failures are TlsHandshakeFailed "Client TLS handshake
    // failed: {}"; the log line tells an early close and a distrusted certificate apart.
    static boost::asio::awaitable<utils::Result<TlsConnection>> accept(
        std::shared_ptr<const TlsServerConfig> config, boost::asio::ip::tcp::socket stream);
    // The same when the client's first bytes (`early_bytes`) were already read from the stream.
    static boost::asio::awaitable<utils::Result<TlsConnection>> accept(
        std::shared_ptr<const TlsServerConfig> config, boost::asio::ip::tcp::socket stream,
        std::vector<std::uint8_t> early_bytes);
};

}  // namespace kestrow::net
