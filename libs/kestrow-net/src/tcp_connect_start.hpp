#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace kestrow::net::detail {

// How far a connect got without waiting.
enum class ConnectStart : unsigned char {
    Connected,  // the peer accepted already (the usual case on loopback)
    Pending,    // the handshake is under way: wait until the socket is writable, then ask `connect_outcome`
    Failed,     // `error` says why; the socket is closed
};

// Opens `socket` (closed on entry) for `address` and starts a connect without the reactor: a
// non-blocking descriptor with the delay of small writes switched off, connected and, when the
// kernel answers "in progress", looked at once more without waiting. A peer on the same machine
// has usually accepted by then, so the socket is registered with the reactor once and never waits
// for writability.
ConnectStart start_tcp_connect(boost::asio::ip::tcp::socket& socket,
                               const boost::asio::ip::tcp::endpoint& address,
                               boost::system::error_code& error);

// The outcome of a pending connect once the socket has become writable.
boost::system::error_code connect_outcome(boost::asio::ip::tcp::socket& socket);

}  // namespace kestrow::net::detail
