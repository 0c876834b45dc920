#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "kestrow/utils/http_error.hpp"

namespace kestrow::core {

// Peeks (never consumes) up to 4096 bytes of the client's first TLS record and returns the server name
// of its ClientHello, or none when it carries no name. Waits until at least one byte has arrived: the
// caller bounds it with a time limit. A peek failure is TlsHandshakeFailed("Failed to peek
// ClientHello: ..."); a record that is not a ClientHello fails as the ClientHello parser says.
boost::asio::awaitable<utils::Result<std::optional<std::string>>> extract_sni(
    boost::asio::ip::tcp::socket& stream);

}  // namespace kestrow::core
