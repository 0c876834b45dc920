#include "kestrow/dns/address_literal.hpp"

#include "kestrow/utils/parse_int.hpp"

namespace kestrow::dns {

std::optional<boost::asio::ip::address> parse_ip_literal(std::string_view text) {
    // make_address would also take a scope suffix ("fe80::1%eth0"); only plain literals count.
    const std::string owned(text);
    if (owned.find('%') != std::string::npos)
        return std::nullopt;
    boost::system::error_code ec;
    const auto v4 = boost::asio::ip::make_address_v4(owned, ec);
    if (!ec)
        return boost::asio::ip::address(v4);
    ec.clear();
    const auto v6 = boost::asio::ip::make_address_v6(owned, ec);
    if (!ec)
        return boost::asio::ip::address(v6);
    return std::nullopt;
}

std::expected<boost::asio::ip::tcp::endpoint, std::string> parse_socket_address(std::string_view text) {
    const std::string syntax_error = "invalid socket address syntax";
    std::string_view host;
    std::string_view port_text;
    std::optional<boost::asio::ip::address> address;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::unexpected(syntax_error);
        }
        host = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
        address = parse_ip_literal(host);
        if (!address || !address->is_v6())
            return std::unexpected(syntax_error);
    } else {
        const auto colon = text.find(':');
        if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
            return std::unexpected(syntax_error);
        }
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
        address = parse_ip_literal(host);
        if (!address || !address->is_v4())
            return std::unexpected(syntax_error);
    }
    // Digits only: no sign, no blanks.
    if (port_text.empty() || port_text.front() == '+')
        return std::unexpected(syntax_error);
    const auto port = utils::parse_integer<std::uint16_t>(port_text);
    if (!port)
        return std::unexpected(syntax_error);
    return boost::asio::ip::tcp::endpoint(*address, *port);
}

}  // namespace kestrow::dns
