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
#include "tcp_connect_start.hpp"

namespace kestrow::net {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct AddrinfoDelete {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

// This opens every upstream connection. A connect that completes without waiting (the usual case
// towards a peer on this machine) costs no timer at all; the limit's timer is armed, for what is
// left of the limit, only when an attempt has to wait, and cancels that wait through a signal: no
// coroutine is spawned around the attempts.
asio::awaitable<std::expected<TcpConnected, TcpConnectFailure>> connect_in_order(
    std::vector<tcp::endpoint> addresses, std::chrono::steady_clock::duration limit) {
    TcpConnectFailure failure;
    if (addresses.empty()) {
        failure.error_text = "no address to connect to";
        co_return std::unexpected(failure);
    }
    const auto executor = co_await asio::this_coro::executor;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::shared_ptr<utils::detail::TimeoutRace<asio::any_io_executor>> time_limit;
    std::optional<utils::detail::ForwardedCancellation> forwarded;
    bool timed_out = false;

    std::optional<TcpConnected> connected;
    for (const auto& address : addresses) {
        tcp::socket socket(executor);
        boost::system::error_code error;
        const auto started = detail::start_tcp_connect(socket, address, error);
        if (started == detail::ConnectStart::Pending) {
            if (!time_limit) {
                const auto left = deadline - std::chrono::steady_clock::now();
                if (left <= std::chrono::steady_clock::duration::zero()) {
                    timed_out = true;
                    break;
                }
                time_limit =
                    std::make_shared<utils::detail::TimeoutRace<asio::any_io_executor>>(executor, left);
                utils::detail::arm_time_limit(time_limit);
                const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
                forwarded.emplace(state.slot(), time_limit);
            }
            auto [waited] = co_await socket.async_wait(
                tcp::socket::wait_write, asio::as_tuple(asio::bind_cancellation_slot(
                                             time_limit->cancel_operation.slot(), asio::use_awaitable)));
            // When the time runs out the attempt is cancelled: the wait is aborted and its socket
            // closed.
            if (time_limit->expired) {
                timed_out = true;
                break;
            }
            error = waited ? waited : detail::connect_outcome(socket);
        }
        if (!error) {
            connected.emplace(std::move(socket), address);
            break;
        }
        failure.address = address;
        failure.error_text = utils::io_error_text(error);
        // A cancelled attempt ends the sequence.
        if (error == asio::error::operation_aborted)
            break;
    }
    if (time_limit) {
        time_limit->finished = true;
        forwarded.reset();
        time_limit->timer.cancel();
    }
    if (timed_out) {
        TcpConnectFailure expired;
        expired.timed_out = true;
        co_return std::unexpected(expired);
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
