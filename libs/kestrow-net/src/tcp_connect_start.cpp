#include "tcp_connect_start.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/error.hpp>
#include <boost/version.hpp>

#include <cerrno>
#include <utility>

namespace kestrow::net::detail {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

boost::system::error_code tcp_connect_errno_code(int value) {
    return {value, asio::error::get_system_category()};
}

// What follows reaches into Asio's epoll reactor, which the program is built with (Boost 1.81), for
// two facts Asio cannot know about a descriptor opened here. Elsewhere the socket is left as Asio
// sets it up, which is correct, only dearer.
#if defined(BOOST_ASIO_HAS_EPOLL) && !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT) && BOOST_VERSION == 108100

// Asio's socket keeps what it knows of its descriptor in a state word. A descriptor handed in from
// outside counts as possibly shared, so closing it would first remove it from the reactor with a
// system call of its own, and Asio would set it non-blocking again before its first operation.
// Neither holds here. Reached through the socket's protected implementation.
struct TcpConnectSocketState : tcp::socket {
    static auto& implementation_of(tcp::socket& socket) {
        return (socket.*(&TcpConnectSocketState::impl_)).get_implementation();
    }
};

// The reactor tries a read at once, before waiting for readiness, unless the last read emptied the
// socket and no readiness was reported since. Nothing can have arrived on a connection that has
// sent nothing yet, and the first read follows the first write (a request, a handshake), before the
// peer can have answered: trying it at once is a system call that finds nothing, once per upstream
// connection. Marking the socket as emptied makes that read wait for the reactor's report; data
// already there when the socket was registered is reported all the same (registering an
// edge-triggered descriptor reports what is ready then). The flag is private to the reactor, so it
// is reached the one way the language leaves to a private member: a pointer to it named in an
// explicit instantiation.
using TcpConnectDescriptorState = asio::detail::epoll_reactor::descriptor_state;
using TcpConnectSpeculationFlags = bool (TcpConnectDescriptorState::*)[asio::detail::epoll_reactor::max_ops];

template <TcpConnectSpeculationFlags Flags>
struct TcpConnectFirstRead {
    // Called right after registration, before any operation: no other thread knows the descriptor.
    friend void tcp_connect_wait_for_first_read(TcpConnectDescriptorState& state) {
        (state.*Flags)[asio::detail::epoll_reactor::read_op] = false;
    }
};
template struct TcpConnectFirstRead<&TcpConnectDescriptorState::try_speculative_>;
void tcp_connect_wait_for_first_read(TcpConnectDescriptorState& state);

void mark_tcp_connect_socket(tcp::socket& socket) {
    auto& implementation = TcpConnectSocketState::implementation_of(socket);
    implementation.state_ =
        asio::detail::socket_ops::stream_oriented | asio::detail::socket_ops::internal_non_blocking;
    if (implementation.reactor_data_ != nullptr)
        tcp_connect_wait_for_first_read(*implementation.reactor_data_);
}
#else
void mark_tcp_connect_socket(tcp::socket&) {}
#endif

// Closes a descriptor that was not handed to a socket.
class TcpConnectDescriptor {
  public:
    explicit TcpConnectDescriptor(int fd) : fd_(fd) {}
    TcpConnectDescriptor(const TcpConnectDescriptor&) = delete;
    TcpConnectDescriptor& operator=(const TcpConnectDescriptor&) = delete;
    ~TcpConnectDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

}  // namespace

ConnectStart start_tcp_connect(tcp::socket& socket, const tcp::endpoint& address,
                               boost::system::error_code& error) {
    error.clear();
    TcpConnectDescriptor fd(
        ::socket(address.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (fd.get() < 0) {
        error = tcp_connect_errno_code(errno);
        return ConnectStart::Failed;
    }
    // Heads and short bodies go out as soon as they are written; waiting for the peer's delayed
    // acknowledgement would add tens of milliseconds to every exchange. Best effort, as before.
    const int on = 1;
    (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    auto outcome = ConnectStart::Connected;
    if (::connect(fd.get(), address.data(), static_cast<socklen_t>(address.size())) != 0) {
        const int failed = errno;
        if (failed != EINPROGRESS && failed != EINTR) {
            error = tcp_connect_errno_code(failed);
            return ConnectStart::Failed;
        }
        pollfd watched{fd.get(), POLLOUT, 0};
        const int ready = ::poll(&watched, 1, 0);
        if (ready <= 0) {
            outcome = ConnectStart::Pending;
        } else if ((watched.revents & (POLLERR | POLLHUP)) != 0) {
            int value = 0;
            socklen_t length = sizeof value;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &value, &length) != 0)
                value = errno;
            error = tcp_connect_errno_code(value != 0 ? value : ECONNREFUSED);
            return ConnectStart::Failed;
        }
    }
    socket.assign(address.protocol(), fd.get(), error);
    if (error)
        return ConnectStart::Failed;
    fd.release();
    mark_tcp_connect_socket(socket);
    return outcome;
}

boost::system::error_code connect_outcome(tcp::socket& socket) {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &value, &length) != 0)
        return tcp_connect_errno_code(errno);
    return tcp_connect_errno_code(value);
}

}  // namespace kestrow::net::detail
