#include "kestrow/protocols/engines/shared/first_speaker.hpp"

#include "kestrow/protocols/engines/shared/downstream_choice.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/with_timeout.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <cstdint>
#include <utility>
#include <variant>

namespace kestrow::protocols::shared {

namespace {

// What a client whose socket turned readable did: sent bytes, or ended its side without any. A
// failed connection counts as speaking: the caller's first read meets the failure.
FirstSpeakerKind readable_tunnel_client(boost::asio::ip::tcp::socket& client) {
    std::uint8_t byte = 0;
    const auto peeked = ::recv(client.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 ? FirstSpeakerKind::ClientEnded : FirstSpeakerKind::Client;
}

// What the client did once it sent something or ended.
boost::asio::awaitable<FirstSpeakerKind> tunnel_client_acts(boost::asio::ip::tcp::socket& client) {
    (void)co_await client.async_wait(boost::asio::ip::tcp::socket::wait_read,
                                     boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return readable_tunnel_client(client);
}

// What the client did within `limit`; none when it stayed silent.
boost::asio::awaitable<std::optional<FirstSpeakerKind>> tunnel_client_acts_within(
    boost::asio::ip::tcp::socket& client, std::chrono::milliseconds limit) {
    auto acted = co_await utils::with_timeout(tunnel_client_acts(client), limit);
    if (!acted)
        co_return std::nullopt;
    co_return *acted;
}

// The upstream connection for a tunnel whose client has said nothing yet: the prepared one when there
// is one, otherwise one opened as a tunnel relayed untouched opens it. None when none may be had.
boost::asio::awaitable<std::optional<net::ConnectionResult>> upstream_for_silent_tunnel_client(
    const SilentClientTunnel& tunnel) {
    utils::Result<net::ConnectionResult> connected =
        std::unexpected(utils::HttpError::Internal("not connected"));
    if (tunnel.prepared && *tunnel.prepared) {
        const auto prepared = std::exchange(*tunnel.prepared, nullptr);
        connected = co_await prepared->take_for_tunnel();
    } else {
        connected = co_await connect_untouched_upstream(tunnel.route);
    }
    if (!connected) {
        utils::logger()->debug("[{}][TUNNEL] 客户端未发送数据，连接上游失败 | target={} error={}",
                               tunnel.connection_id, tunnel.route.target, connected.error().to_string());
        co_return std::nullopt;
    }
    co_return std::move(*connected);
}

// What ends the tunnel's first wait once its client has done something before any upstream was
// connected: a client that ended has one opened now, which carries the tunnel relayed untouched.
boost::asio::awaitable<FirstSpeaker> tunnel_client_did(const SilentClientTunnel& tunnel,
                                                       FirstSpeakerKind acted) {
    FirstSpeaker found{.kind = acted};
    if (acted == FirstSpeakerKind::ClientEnded)
        found.upstream = co_await upstream_for_silent_tunnel_client(tunnel);
    co_return found;
}

// Which side speaks (or ends) first once the upstream is connected.
boost::asio::awaitable<FirstSpeaker> first_side_over(const SilentClientTunnel& tunnel,
                                                     net::ConnectionResult& upstream) {
    using boost::asio::experimental::awaitable_operators::operator||;
    const auto first =
        co_await (tunnel_client_acts(tunnel.client) ||
                  upstream.stream.async_wait(boost::asio::ip::tcp::socket::wait_read,
                                             boost::asio::as_tuple(boost::asio::use_awaitable)));
    const auto kind = first.index() == 1 ? FirstSpeakerKind::Origin : std::get<0>(first);
    co_return FirstSpeaker{.kind = kind, .upstream = std::move(upstream)};
}

// The first wait without its overall limit: the client within the client limit; then the upstream,
// unless the client acts while it is being had (a slow client is not held up behind a connection to
// a slow or dead host: that attempt is given up); then whichever side speaks first. When no upstream
// may be had, the client alone is waited for.
boost::asio::awaitable<FirstSpeaker> first_side_of(const SilentClientTunnel& tunnel,
                                                   std::chrono::milliseconds client_limit) {
    using boost::asio::experimental::awaitable_operators::operator||;
    if (const auto acted = co_await tunnel_client_acts_within(tunnel.client, client_limit))
        co_return co_await tunnel_client_did(tunnel, *acted);
    auto opened = co_await (upstream_for_silent_tunnel_client(tunnel) || tunnel_client_acts(tunnel.client));
    if (opened.index() == 1)
        co_return co_await tunnel_client_did(tunnel, std::get<1>(opened));
    auto upstream = std::move(std::get<0>(opened));
    if (!upstream) {
        const auto acted = co_await tunnel_client_acts(tunnel.client);
        co_return FirstSpeaker{.kind = acted};
    }
    co_return co_await first_side_over(tunnel, *upstream);
}

}  // namespace

boost::asio::awaitable<utils::Result<net::ConnectionResult>> connect_untouched_upstream(
    const UntouchedUpstreamRoute& route) {
    auto proxy =
        shared::choose_downstream_proxy(route.downstream_proxy, route.downstream_matcher, route.domain);
    if (!proxy)
        co_return std::unexpected(std::move(proxy.error()));
    net::ConnectionManager manager;
    manager.connect_timeout = std::chrono::seconds(30);
    manager.dns_timeout = std::chrono::seconds(10);
    co_return co_await manager.connect_to_target_simple(route.target, *proxy, &route.dns_configs);
}

boost::asio::awaitable<FirstSpeaker> await_first_speaker(SilentClientTunnel tunnel,
                                                         SilentClientPolicy policy) {
    auto found =
        co_await utils::with_timeout(first_side_of(tunnel, policy.client_limit), policy.overall_limit);
    if (!found)
        co_return FirstSpeaker{.kind = FirstSpeakerKind::Neither};
    co_return std::move(*found);
}

}  // namespace kestrow::protocols::shared
