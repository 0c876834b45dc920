#pragma once

#include <initializer_list>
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

// The first candidate that is present (not null) and not blank, untrimmed; null when none is. The
// one rule by which a record's method and URL are chosen among the texts that name them.
const std::string* first_usable_text(std::initializer_list<const std::string*> candidates);

inline const std::string* text_if_present(const std::optional<std::string>& text) {
    return text ? &*text : nullptr;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// "1.2.3.4:80" or "[::1]:80" (port in decimal, 0..65535); none for anything else, including an
// IPv6 address without brackets.
std::optional<boost::asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

}  // namespace kestrow::core::hooks_detail
