#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace kestrow::core {

// The argument of on_connection_accepted.
struct ConnectionInfo {
    boost::asio::ip::tcp::endpoint client_addr;
    // Transport; the connection handler always sends "TCP".
    std::string protocol;
    // "HTTP/1.1", "TLS", "SOCKS5" or "Unknown".
    std::string proxy_protocol;
    // The proxy's own end of the connection; port 0 when it could not be read.
    boost::asio::ip::tcp::endpoint local_addr;
    // False when the first bytes matched no protocol: nothing serves the connection, which closes
    // without a session.
    bool recognised = true;
};

}  // namespace kestrow::core
