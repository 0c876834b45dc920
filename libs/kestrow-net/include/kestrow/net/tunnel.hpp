#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <utility>

#include "kestrow/net/tls_stream_adapter.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::net {

// Bytes copied first → second, then second → first.
using TunnelCounts = std::pair<std::uint64_t, std::uint64_t>;

// Relays bytes both ways until both sides have ended. When one side ends, the other side's write
// half is shut down (it sees the end of the stream) and the opposite direction carries on. Any I/O
// error ends the whole tunnel: ConnectionFailed "Tunnel failed: {}", no counts. Both streams stay
// with the caller, open or half-closed.
//
// Both directions run inside the calling coroutine; the streams must be used from one strand
// (TLS streams are not safe for concurrent use from several threads).
// What a tunnel did: the bytes moved each way up to its end, and the failure that ended it, if one
// did ("Tunnel failed: {}"); the sessions record both.
struct TunnelOutcome {
    TunnelCounts counts{0, 0};
    std::optional<utils::HttpError> failure;
};

boost::asio::awaitable<TunnelOutcome> tunnel_streams_counted(boost::asio::ip::tcp::socket& first,
                                                             boost::asio::ip::tcp::socket& second);
boost::asio::awaitable<TunnelOutcome> tunnel_streams_counted(AnyByteStream& first, AnyByteStream& second);

boost::asio::awaitable<utils::Result<TunnelCounts>> tunnel_streams(boost::asio::ip::tcp::socket& first,
                                                                   boost::asio::ip::tcp::socket& second);
boost::asio::awaitable<utils::Result<TunnelCounts>> tunnel_streams(AnyByteStream& first,
                                                                   AnyByteStream& second);

}  // namespace kestrow::net
