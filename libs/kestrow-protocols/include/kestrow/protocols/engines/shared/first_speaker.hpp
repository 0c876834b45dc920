#pragma once

#include "kestrow/core/downstream/proxy.hpp"
#include "kestrow/net/client_hello_peek.hpp"
#include "kestrow/net/connection_manager.hpp"
#include "kestrow/net/prepared_upstream.hpp"
#include "kestrow/protocols/engines/transparent/detector.hpp"
#include "kestrow/rules/bypass/bypass_matcher.hpp"
#include "kestrow/rules/dns/dns_configs.hpp"
#include "kestrow/utils/http_error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// A tunnel whose contents are not known yet (behind a CONNECT or a SOCKS5 grant), and a client that
// says nothing at first, as the client of a protocol whose server speaks first (mail, file transfer, a
// database) does: once the client has been silent for a while, an upstream connection tells whether
// the origin speaks first, and the tunnel is then relayed untouched, whatever rules exist (a rule can
// only act on what a client sends). A client that speaks first is not held up by this.
namespace kestrow::protocols::shared {

// Where a tunnel relayed untouched connects: to `target` ("host:port"), through the downstream proxy
// when the downstream list names `domain`, with the connection's DNS configurations.
struct UntouchedUpstreamRoute {
    const std::string& target;
    const std::string& domain;
    const std::shared_ptr<core::DownstreamProxy>& downstream_proxy;
    const std::shared_ptr<rules::bypass::BypassMatcher>& downstream_matcher;
    const rules::dns::DnsConfigs& dns_configs;
};

// Opens the upstream connection of a tunnel relayed untouched (30 s to connect, 10 s to look up).
boost::asio::awaitable<utils::Result<net::ConnectionResult>> connect_untouched_upstream(
    const UntouchedUpstreamRoute& route);

// What the roads of a tunnel do differently while its client is silent.
struct SilentClientPolicy {
    // How long the client may stay silent before the origin is asked whether it speaks first.
    std::chrono::milliseconds client_limit{net::kClientHelloWaitLimit};
    // How long both sides may stay silent in all, from the start of the wait (the detection limit
    // of a new connection).
    std::chrono::milliseconds overall_limit{transparent::ProtocolDetector::default_time_limit};
};

// The tunnel's silent client and where its upstream connection comes from.
struct SilentClientTunnel {
    boost::asio::ip::tcp::socket& client;
    UntouchedUpstreamRoute route;
    // An upstream connection opened ahead for the tunnel, when there is one: taken (and the pointer
    // emptied) for a silent client in place of a new connection, before any TLS.
    std::shared_ptr<net::PreparedUpstream>* prepared = nullptr;
    const std::string& connection_id;
};

// Which side of a tunnel spoke first.
enum class FirstSpeakerKind : std::uint8_t {
    // The client sent something (or its connection failed): the caller reads what it sends.
    Client,
    // The origin spoke before the client: the tunnel is relayed untouched over `upstream`.
    Origin,
    // The client ended its side without sending anything: the tunnel is relayed untouched (over
    // `upstream` when one could be had), its end passed on, and what the origin says still reaches
    // the client.
    ClientEnded,
    // Neither side spoke within the overall limit: the tunnel carried nothing and is closed.
    Neither,
};

// What the first wait of a tunnel found.
struct FirstSpeaker {
    FirstSpeakerKind kind = FirstSpeakerKind::Client;
    // The upstream connection opened while the client was silent (or for a client that ended); when
    // the client spoke after all, it may still carry a tunnel relayed untouched. None when the client
    // sent something within the client limit or while the connection was being opened, or no
    // connection could be had.
    std::optional<net::ConnectionResult> upstream;
};

// Waits for the first side of a tunnel to speak, as the policy says.
boost::asio::awaitable<FirstSpeaker> await_first_speaker(SilentClientTunnel tunnel,
                                                         SilentClientPolicy policy);

}  // namespace kestrow::protocols::shared
