#include "kestrow/utils/socket_peek.hpp"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kestrow/utils/with_timeout.hpp"

namespace kestrow::utils {

std::optional<PeekResult> peek_waiting(boost::asio::ip::tcp::socket& socket,
                                       boost::asio::mutable_buffer buffer) {
    if (!socket.is_open())
        return PeekResult{boost::asio::error::bad_descriptor, 0};
    for (;;) {
        const auto count =
            ::recv(socket.native_handle(), buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
        if (count > 0)
            return PeekResult{boost::system::error_code{}, static_cast<std::size_t>(count)};
        if (count == 0)
            return PeekResult{boost::asio::error::eof, 0};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::nullopt;
        return PeekResult{boost::system::error_code(errno, boost::system::system_category()), 0};
    }
}

boost::asio::awaitable<std::optional<PeekResult>> peek_within(boost::asio::ip::tcp::socket& socket,
                                                              boost::asio::mutable_buffer buffer,
                                                              std::chrono::milliseconds limit) {
    // No timer is armed for a wait that is already over.
    if (auto ready = peek_waiting(socket, buffer))
        co_return ready;
    auto waited =
        co_await with_timeout(socket.async_receive(buffer, boost::asio::socket_base::message_peek,
                                                   boost::asio::as_tuple(boost::asio::use_awaitable)),
                              limit);
    if (!waited)
        co_return std::nullopt;
    co_return *waited;
}

}  // namespace kestrow::utils
