#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/utils/http_error.hpp"

// Reading the server name a TLS client asks for before any handshake, on every road that meets a
// ClientHello (a CONNECT tunnel, a direct TLS connection, TLS inside a SOCKS5 tunnel).
namespace kestrow::net {

// How long a client may take to deliver the rest of its first TLS record once it has begun it.
inline constexpr std::chrono::milliseconds kClientHelloWaitLimit{800};

// Peeks the client's first TLS record until it is whole (any record size TLS allows) and reads its server
// name; consumes nothing. A ClientHello split over several TCP segments is common with large key shares,
// so the peek is repeated as segments arrive, for at most `limit`. The name comes back as sent; none when
// the ClientHello carries none. Errors: the peek's I/O error ("Failed to peek ClientHello: {}"), nothing
// at all within `limit` ("No ClientHello within {} ms"), the parser's ("ClientHello too short",
// "Incomplete ClientHello" when the record is still not whole at the end of `limit`, ...), all
// TlsHandshakeFailed.
boost::asio::awaitable<utils::Result<std::optional<std::string>>> peek_client_hello_server_name(
    boost::asio::ip::tcp::socket& client, std::chrono::milliseconds limit);

// What a peeked ClientHello says: the server name as sent (none when it carries none) and the
// protocols it offers by ALPN, in its order.
struct ClientHelloFacts {
    std::optional<std::string> server_name;
    std::vector<std::string> alpn;
};

// The same peek, with the offered protocols beside the name.
boost::asio::awaitable<utils::Result<ClientHelloFacts>> peek_client_hello(
    boost::asio::ip::tcp::socket& client, std::chrono::milliseconds limit);

// The name in the form used as a host (surrounding white space removed, lower case), or none when it is
// not a valid host name: empty, longer than 253 bytes, an empty or over-long (63) label, or any byte other
// than letters, digits, '-', '_' and the dots between labels (control bytes, spaces, '/', ':' ...).
std::optional<std::string> usable_server_name(std::string_view name);

}  // namespace kestrow::net
