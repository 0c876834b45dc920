#include "kestrow/core/socket_address.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

namespace kestrow::core {

std::string socket_address_text(const boost::asio::ip::tcp::endpoint& address) {
    const auto ip = address.address();
    if (ip.is_v6()) {
        return fmt::format("[{}]:{}", ip.to_string(), address.port());
    }
    // Dotted decimal written directly: every upstream exchange names its server this way.
    std::array<char, 24> text{};  // "255.255.255.255:65535"
    char* out = text.data();
    char* const end = text.data() + text.size();
    const auto octets = ip.to_v4().to_bytes();
    for (std::size_t i = 0; i < octets.size(); ++i) {
        // One place is kept for the separator after the number.
        out = std::to_chars(out, end - 1, static_cast<unsigned>(octets[i])).ptr;
        *out++ = i + 1 < octets.size() ? '.' : ':';
    }
    out = std::to_chars(out, end, address.port()).ptr;
    return std::string(text.data(), out);
}

}  // namespace kestrow::core
