#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::dns {

// The address when `text` is a plain IPv4 ("10.0.0.1") or IPv6 ("::1") literal, without brackets
// or scope suffix.
std::optional<boost::asio::ip::address> parse_ip_literal(std::string_view text);

// A socket address written "1.2.3.4:80" or "[::1]:80". Anything else (a host name, a bare IPv6
// literal with a port, a bad port) fails with "invalid socket address syntax".
std::expected<boost::asio::ip::tcp::endpoint, std::string> parse_socket_address(std::string_view text);

}  // namespace kestrow::dns
