#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace kestrow::platform::detail {

// An established TCP socket as the kernel's socket-diagnostics interface reports it.
struct DiagSocket {
    std::string local;  // "127.0.0.1:5000" or "[::1]:5000"
    std::string remote;
    std::uint64_t inode = 0;
    std::uint32_t uid = 0;
    bool ipv6 = false;
};

// "127.0.0.1:5000" or "[::1]:5000", the way connection tables show an address and port.
std::string endpoint_text(bool ipv6, std::string_view address, std::uint16_t port);

// The TCP socket of this network namespace whose own end is `local` and whose peer is `remote`,
// asked of the kernel over netlink by its exact addresses: one hash lookup, however many sockets
// exist or wait out their close. None when there is no such socket; an error when the interface
// cannot be used here.
std::expected<std::optional<DiagSocket>, std::string> find_socket_by_ends(
    const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& remote);

}  // namespace kestrow::platform::detail
