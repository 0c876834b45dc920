#include "socket_diag.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "kestrow/utils/unique_fd.hpp"

namespace kestrow::platform::detail {
namespace {

std::string kernel_endpoint_text(int family, const std::uint32_t (&address)[4], std::uint16_t network_port) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    ::inet_ntop(family, address, text.data(), text.size());
    return endpoint_text(family == AF_INET6, text.data(), ntohs(network_port));
}

std::string errno_text(std::string_view step) {
    return fmt::format("{}: {}", step, std::strerror(errno));
}

// An address as the kernel wants it in a socket id: four 32-bit words in network order.
void put_address(const boost::asio::ip::address& address, std::uint32_t (&out)[4]) {
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(out, bytes.data(), bytes.size());
    } else {
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(out, bytes.data(), bytes.size());
    }
}

// An IPv4 peer seen through a dual-stack listener has an IPv4 socket of its own.
boost::asio::ip::address plain(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

}  // namespace

std::string endpoint_text(bool ipv6, std::string_view address, std::uint16_t port) {
    return ipv6 ? fmt::format("[{}]:{}", address, port) : fmt::format("{}:{}", address, port);
}

std::expected<std::optional<DiagSocket>, std::string> find_socket_by_ends(
    const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& remote) {
    const auto local_address = plain(local.address());
    const auto remote_address = plain(remote.address());
    if (local_address.is_v4() != remote_address.is_v4())
        return std::unexpected(std::string("the two ends are of different address families"));
    const int family = local_address.is_v4() ? AF_INET : AF_INET6;

    const utils::UniqueFd channel(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!channel.valid())
        return std::unexpected(errno_text("socket diagnostics unavailable"));
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = static_cast<std::uint8_t>(family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = htons(local.port());
    request.body.id.idiag_dport = htons(remote.port());
    put_address(local_address, request.body.id.idiag_src);
    put_address(remote_address, request.body.id.idiag_dst);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(channel.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return std::unexpected(errno_text("socket diagnostics request failed"));

    alignas(nlmsghdr) std::array<char, 8192> buffer{};
    ssize_t received = 0;
    do {
        received = ::recv(channel.get(), buffer.data(), buffer.size(), 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0)
        return std::unexpected(errno_text("socket diagnostics reply failed"));
    auto length = static_cast<unsigned int>(received);
    const auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data());
    if (!NLMSG_OK(message, length))
        return std::unexpected(std::string("socket diagnostics gave a short reply"));
    if (message->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
        if (error->error == -ENOENT)
            return std::nullopt;
        return std::unexpected(
            fmt::format("socket diagnostics refused the request: {}", std::strerror(-error->error)));
    }
    if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY)
        return std::unexpected(std::string("socket diagnostics gave an unexpected reply"));
    const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
    if (socket->idiag_inode == 0)
        return std::nullopt;  // in its last states: nobody holds it
    DiagSocket found;
    found.local = kernel_endpoint_text(family, socket->id.idiag_src, socket->id.idiag_sport);
    found.remote = kernel_endpoint_text(family, socket->id.idiag_dst, socket->id.idiag_dport);
    found.inode = socket->idiag_inode;
    found.uid = socket->idiag_uid;
    found.ipv6 = family == AF_INET6;
    return found;
}

}  // namespace kestrow::platform::detail
