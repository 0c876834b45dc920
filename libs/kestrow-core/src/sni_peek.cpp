#include "kestrow/core/sni_peek.hpp"

#include <array>
#include <cstdint>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kestrow/utils/log.hpp"
#include "kestrow/utils/sni.hpp"

namespace kestrow::core {

boost::asio::awaitable<utils::Result<std::optional<std::string>>> extract_sni(
    boost::asio::ip::tcp::socket& stream) {
    constexpr std::size_t kPeekSize = 4096;
    std::array<std::uint8_t, kPeekSize> buffer{};
    boost::system::error_code error;
    const std::size_t peeked =
        co_await stream.async_receive(boost::asio::buffer(buffer), boost::asio::socket_base::message_peek,
                                      boost::asio::redirect_error(boost::asio::use_awaitable, error));
    if (error) {
        co_return std::unexpected(utils::HttpError::TlsHandshakeFailed("Failed to peek ClientHello: " +
                                                                       utils::io_error_text(error)));
    }
    auto name = utils::extract_sni_from_client_hello(std::span<const std::uint8_t>(buffer.data(), peeked));
    if (!name) {
        co_return std::unexpected(std::move(name.error()));
    }
    if (!*name) {
        utils::logger()->debug("No SNI found in ClientHello");
    } else {
        utils::logger()->debug("SNI extracted: {}", **name);
    }
    co_return std::move(*name);
}

}  // namespace kestrow::core
