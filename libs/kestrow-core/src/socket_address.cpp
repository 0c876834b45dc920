#include "kestrow/core/socket_address.hpp"

#include <fmt/format.h>

namespace kestrow::core {

std::string socket_address_text(const boost::asio::ip::tcp::endpoint& address) {
    const auto ip = address.address();
    if (ip.is_v6()) {
        return fmt::format("[{}]:{}", ip.to_string(), address.port());
    }
    return fmt::format("{}:{}", ip.to_string(), address.port());
}

}  // namespace kestrow::core
