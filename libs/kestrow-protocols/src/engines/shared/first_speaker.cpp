#include "kestrow/protocols/engines/shared/first_speaker.hpp"

#include "kestrow/protocols/engines/shared/downstream_choice.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/with_timeout.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>
#include <variant>

namespace kestrow::protocols::shared {

namespace {

using FirstSpeakerClock = std::chrono::steady_clock;

// Whether the client sent anything (or ended) within `limit`.
boost::asio::awaitable<bool> silent_tunnel_client_spoke_within(boost::asio::ip::tcp::socket& client,
                                                               std::chrono::milliseconds limit) {
    const auto waited =
        co_await utils::with_timeout(client.async_wait(boost::asio::ip::tcp::socket::wait_read,
                                                       boost::asio::as_tuple(boost::asio::use_awaitable)),
                                     limit);
    co_return waited.has_value();
}

// Whether the origin of a tunnel speaks (or ends) before its client does.
boost::asio::awaitable<bool> tunnel_origin_speaks_first(boost::asio::ip::tcp::socket& client,
                                                        boost::asio::ip::tcp::socket& origin) {
    using boost::asio::experimental::awaitable_operators::operator||;
    const auto first = co_await (client.async_wait(boost::asio::ip::tcp::socket::wait_read,
                                                   boost::asio::as_tuple(boost::asio::use_awaitable)) ||
                                 origin.async_wait(boost::asio::ip::tcp::socket::wait_read,
                                                   boost::asio::as_tuple(boost::asio::use_awaitable)));
    co_return first.index() == 1;
}

// The upstream connection for a tunnel whose client has said nothing yet: the prepared one when there
// is one; otherwise one opened as a tunnel relayed untouched opens it, unless an enabled rule could
// act on the host. None when neither may be had.
boost::asio::awaitable<std::optional<net::ConnectionResult>> upstream_for_silent_tunnel_client(
    const SilentClientTunnel& tunnel) {
    utils::Result<net::ConnectionResult> connected =
        std::unexpected(utils::HttpError::Internal("not connected"));
    if (tunnel.prepared && *tunnel.prepared) {
        const auto prepared = std::exchange(*tunnel.prepared, nullptr);
        connected = co_await prepared->take_for_tunnel();
    } else {
        if (tunnel.rule_engine && co_await tunnel.rule_engine->may_match_host(tunnel.route.domain))
            co_return std::nullopt;
        connected = co_await connect_untouched_upstream(tunnel.route);
    }
    if (!connected) {
        utils::logger()->debug("[{}][TUNNEL] 客户端未发送数据，连接上游失败 | target={} error={}",
                               tunnel.connection_id, tunnel.route.target, connected.error().to_string());
        co_return std::nullopt;
    }
    co_return std::move(*connected);
}

// Returns once the client sends something (or ends).
boost::asio::awaitable<void> silent_tunnel_client_speaks(boost::asio::ip::tcp::socket& client) {
    (void)co_await client.async_wait(boost::asio::ip::tcp::socket::wait_read,
                                     boost::asio::as_tuple(boost::asio::use_awaitable));
}

// The upstream for a silent client, unless the client speaks while it is being had (`client_spoke`
// is set then): a slow client is not held up behind a connection to a slow or dead host (that
// attempt is given up).
boost::asio::awaitable<std::optional<net::ConnectionResult>> upstream_unless_tunnel_client_speaks(
    const SilentClientTunnel& tunnel, bool& client_spoke) {
    using boost::asio::experimental::awaitable_operators::operator||;
    auto first =
        co_await (upstream_for_silent_tunnel_client(tunnel) || silent_tunnel_client_speaks(tunnel.client));
    if (first.index() != 0) {
        client_spoke = true;
        co_return std::nullopt;
    }
    co_return std::move(std::get<0>(first));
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
    const auto started = FirstSpeakerClock::now();
    const auto client_limit =
        policy.overall_limit ? std::min(policy.client_limit, *policy.overall_limit) : policy.client_limit;
    if (co_await silent_tunnel_client_spoke_within(tunnel.client, client_limit))
        co_return FirstSpeaker{};
    std::optional<std::chrono::milliseconds> left;
    if (policy.overall_limit) {
        left = *policy.overall_limit -
               std::chrono::duration_cast<std::chrono::milliseconds>(FirstSpeakerClock::now() - started);
        if (left->count() <= 0)
            co_return FirstSpeaker{.client_silent = true};
    }
    FirstSpeaker found;
    bool client_spoke = false;
    found.upstream = co_await upstream_unless_tunnel_client_speaks(tunnel, client_spoke);
    if (!found.upstream) {
        found.client_silent = !client_spoke;
        co_return found;
    }
    if (!left) {
        found.origin_first = co_await tunnel_origin_speaks_first(tunnel.client, found.upstream->stream);
        co_return found;
    }
    const auto first = co_await utils::with_timeout(
        tunnel_origin_speaks_first(tunnel.client, found.upstream->stream), *left);
    found.origin_first = first.has_value() && *first;
    found.client_silent = !first.has_value();
    co_return found;
}

}  // namespace kestrow::protocols::shared
