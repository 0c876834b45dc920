#include "kestrow/net/tcp_connect.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include "kestrow/utils/http_error.hpp"
#include "kestrow/utils/with_timeout.hpp"

namespace kestrow::net {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct AddrinfoDelete {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

// This opens every upstream connection, so the limit is one timer wait that cancels the pending
// connect through a signal: no coroutine is spawned around the attempts.
asio::awaitable<std::expected<TcpConnected, TcpConnectFailure>> connect_in_order(
    std::vector<tcp::endpoint> addresses, std::chrono::steady_clock::duration limit) {
    TcpConnectFailure failure;
    if (addresses.empty()) {
        failure.error_text = "no address to connect to";
        co_return std::unexpected(failure);
    }
    const auto executor = co_await asio::this_coro::executor;
    const auto time_limit =
        std::make_shared<utils::detail::TimeoutRace<asio::any_io_executor>>(executor, limit);
    utils::detail::arm_time_limit(time_limit);
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    std::optional<utils::detail::ForwardedCancellation> forwarded(std::in_place, state.slot(), time_limit);

    std::optional<TcpConnected> connected;
    for (const auto& address : addresses) {
        tcp::socket socket(executor);
        auto [error] = co_await socket.async_connect(
            address, asio::as_tuple(asio::bind_cancellation_slot(time_limit->cancel_operation.slot(),
                                                                 asio::use_awaitable)));
        // When the time runs out the attempt is cancelled: a pending connect is aborted and its
        // socket closed.
        if (time_limit->expired)
            break;
        if (!error) {
            // Heads and short bodies go out as soon as they are written; waiting for the peer's
            // delayed acknowledgement would add tens of milliseconds to every exchange.
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            connected.emplace(std::move(socket), address);
            break;
        }
        failure.address = address;
        failure.error_text = utils::io_error_text(error);
        // A cancelled attempt ends the sequence.
        if (error == asio::error::operation_aborted)
            break;
    }
    time_limit->finished = true;
    forwarded.reset();
    time_limit->timer.cancel();
    if (time_limit->expired) {
        TcpConnectFailure timed_out;
        timed_out.timed_out = true;
        co_return std::unexpected(timed_out);
    }
    if (connected)
        co_return std::move(*connected);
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
