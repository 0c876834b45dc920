#include "layer/hooks/text_helpers.hpp"
#include "kestrow/utils/ascii.hpp"

#include <charconv>
#include <cstdint>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace kestrow::core::hooks_detail {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

using utils::ascii_lower;

}  // namespace

bool is_blank(std::string_view text) {
    for (const char c : text) {
        if (!is_space(c)) {
            return false;
        }
    }
    return true;
}

const std::string* first_usable_text(std::initializer_list<const std::string*> candidates) {
    for (const std::string* candidate : candidates) {
        if (candidate != nullptr && !is_blank(*candidate)) {
            return candidate;
        }
    }
    return nullptr;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::optional<boost::asio::ip::tcp::endpoint> parse_socket_address(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);
    if (port_text.empty() || port_text.size() > 5) {
        return std::nullopt;
    }
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc{} || end != port_text.data() + port_text.size()) {
        return std::nullopt;
    }
    boost::system::error_code error;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        const auto v6 = boost::asio::ip::make_address_v6(std::string(host), error);
        if (error) {
            return std::nullopt;
        }
        return boost::asio::ip::tcp::endpoint(v6, port);
    }
    const auto v4 = boost::asio::ip::make_address_v4(std::string(host), error);
    if (error) {
        return std::nullopt;
    }
    return boost::asio::ip::tcp::endpoint(v4, port);
}

}  // namespace kestrow::core::hooks_detail
