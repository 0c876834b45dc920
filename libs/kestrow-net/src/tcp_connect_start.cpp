#include "tcp_connect_start.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>

#include <cerrno>

namespace kestrow::net::detail {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

boost::system::error_code tcp_connect_errno_code(int value) {
    return {value, asio::error::get_system_category()};
}

}  // namespace

ConnectStart start_tcp_connect(tcp::socket& socket, const tcp::endpoint& address,
                               boost::system::error_code& error) {
    error.clear();
    // Opened through the socket, which registers it with the reactor once and knows it is
    // non-blocking, so nothing is set again before its first operation.
    socket.open(address.protocol(), error);
    if (!error)
        socket.non_blocking(true, error);
    if (error) {
        boost::system::error_code ignored;
        socket.close(ignored);
        return ConnectStart::Failed;
    }
    // Heads and short bodies go out as soon as they are written; waiting for the peer's delayed
    // acknowledgement would add tens of milliseconds to every exchange. Best effort, as before.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);

    const int fd = socket.native_handle();
    if (::connect(fd, address.data(), static_cast<socklen_t>(address.size())) == 0)
        return ConnectStart::Connected;
    const int failed = errno;
    if (failed != EINPROGRESS && failed != EINTR) {
        error = tcp_connect_errno_code(failed);
        socket.close(ignored);
        return ConnectStart::Failed;
    }
    pollfd watched{fd, POLLOUT, 0};
    if (::poll(&watched, 1, 0) <= 0)
        return ConnectStart::Pending;
    if ((watched.revents & (POLLERR | POLLHUP)) != 0) {
        error = connect_outcome(socket);
        if (!error)
            error = tcp_connect_errno_code(ECONNREFUSED);
        socket.close(ignored);
        return ConnectStart::Failed;
    }
    return ConnectStart::Connected;
}

boost::system::error_code connect_outcome(tcp::socket& socket) {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &value, &length) != 0)
        return tcp_connect_errno_code(errno);
    return tcp_connect_errno_code(value);
}

}  // namespace kestrow::net::detail
