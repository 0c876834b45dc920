#include "kestrow/net/tcp_connect.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <variant>

#include "kestrow/utils/http_error.hpp"
#include "kestrow/utils/with_timeout.hpp"

namespace kestrow::net {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<std::expected<TcpConnected, TcpConnectFailure>> try_each(
    std::vector<tcp::endpoint> addresses) {
    TcpConnectFailure failure;
    if (addresses.empty()) {
        failure.error_text = "no address to connect to";
        co_return std::unexpected(failure);
    }
    for (const auto& address : addresses) {
        tcp::socket socket(co_await asio::this_coro::executor);
        auto [error] = co_await socket.async_connect(address, asio::as_tuple(asio::use_awaitable));
        if (!error) {
            // Heads and short bodies go out as soon as they are written; waiting for the peer's
            // delayed acknowledgement would add tens of milliseconds to every exchange.
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            co_return TcpConnected{std::move(socket), address};
        }
        failure.address = address;
        failure.error_text = utils::io_error_text(error);
        // A cancelled attempt (the time limit) ends the sequence.
        if (error == asio::error::operation_aborted)
            break;
    }
    co_return std::unexpected(failure);
}

struct AddrinfoDelete {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

asio::awaitable<std::expected<TcpConnected, TcpConnectFailure>> connect_in_order(
    std::vector<tcp::endpoint> addresses, std::chrono::steady_clock::duration limit) {
    // When the time runs out the attempt is cancelled: a pending connect is aborted and its socket closed.
    auto attempt = co_await utils::with_timeout(try_each(std::move(addresses)), limit);
    if (attempt)
        co_return std::move(*attempt);
    TcpConnectFailure failure;
    failure.timed_out = true;
    co_return std::unexpected(failure);
}

std::expected<std::vector<tcp::endpoint>, std::string> system_lookup(const std::string& name,
                                                                     std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* raw = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &raw);
    const std::unique_ptr<addrinfo, AddrinfoDelete> list(raw);
    if (rc != 0) {
        if (rc == EAI_SYSTEM)
            return std::unexpected(std::string(std::strerror(errno)));
        return std::unexpected(std::string(gai_strerror(rc)));
    }
    std::vector<tcp::endpoint> addresses;
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        tcp::endpoint endpoint;
        if (entry->ai_addrlen > endpoint.capacity())
            continue;
        std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
        endpoint.resize(entry->ai_addrlen);
        if (std::find(addresses.begin(), addresses.end(), endpoint) == addresses.end())
            addresses.push_back(endpoint);
    }
    return addresses;
}

}  // namespace kestrow::net
