#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <optional>

// The address the proxy port is bound to, kept for the whole process while the port listens, so
// that the upstream connects can tell a target that would lead back into the proxy.
namespace kestrow::core {

// Set when the listener is bound; cleared (nullopt) when it stops.
void set_listening_endpoint(std::optional<boost::asio::ip::tcp::endpoint> endpoint);

// The bound address now, or none while the proxy does not listen.
std::optional<boost::asio::ip::tcp::endpoint> listening_endpoint();

}  // namespace kestrow::core
