#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace kestrow::core {

// "1.2.3.4:80" or "[::1]:50000", the text form every record uses for a socket address.
std::string socket_address_text(const boost::asio::ip::tcp::endpoint& address);

}  // namespace kestrow::core
