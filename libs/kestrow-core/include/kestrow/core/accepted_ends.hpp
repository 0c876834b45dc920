#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace kestrow::core {

// The two ends of a connection the proxy accepted: the client's address and port, and the proxy's
// own address and port on that connection (port 0 when unknown).
struct AcceptedEnds {
    boost::asio::ip::tcp::endpoint client;
    boost::asio::ip::tcp::endpoint proxy;
};

}  // namespace kestrow::core
