#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

// Small text helpers shared by the hooks pipeline's sources.
namespace kestrow::core::hooks_detail {

// Empty after removing leading and trailing white space.
bool is_blank(std::string_view text);

// Present and not blank.
inline bool has_usable_text(const std::optional<std::string>& text) {
    return text && !is_blank(*text);
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// "1.2.3.4:80" or "[::1]:80" (port in decimal, 0..65535); none for anything else, including an
// IPv6 address without brackets.
std::optional<boost::asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

}  // namespace kestrow::core::hooks_detail
