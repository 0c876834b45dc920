#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/ip/tcp.hpp>

#include "kestrow/core/close_reason.hpp"
#include "kestrow/core/layer/hooks/session_data.hpp"
#include "kestrow/core/process_info.hpp"
#include "kestrow/utils/async_latch.hpp"

namespace kestrow::core {

// The in-memory record of one open client connection, holding the sessions it carries. A record whose
// `closed_at` is set counts as completed. Times are milliseconds since the Unix epoch.
struct ConnectionData {
    // "CON" + 32 upper-case hex digits; the key the store holds it under.
    std::string connection_id;
    // "ip:port", IPv6 in brackets.
    std::string client_addr;
    std::string protocol;
    std::string proxy_protocol;
    std::uint64_t created_at{0};
    std::optional<std::uint64_t> closed_at;
    std::optional<ProcessInfo> client_process_info;
    // The upstream server the connection reached last; none until one is connected.
    std::optional<boost::asio::ip::tcp::endpoint> server_addr;
    // Keyed by session id.
    std::map<std::string, SessionData> sessions;
    std::optional<CloseReason> close_reason;
    std::optional<std::string> close_reason_message;
    // The store's estimate of the bytes its completed sessions hold (its history bound); not part of
    // what is saved or shown.
    std::size_t history_bytes{0};
    // `client_addr` split into IP text (no brackets) and decimal port, made when the first session
    // starts and reused by the others; none when it is not a socket address. Not saved or shown.
    std::optional<std::pair<std::string, std::string>> client_ends;
    bool client_ends_known{false};
    // The accepted client's address as the socket gave it, when known, so that the connection row
    // built for each stored session need not parse `client_addr` again. Not saved or shown.
    std::optional<boost::asio::ip::tcp::endpoint> client_endpoint;
    // The proxy's own end of the connection, for the client-process lookup. Not saved or shown.
    std::optional<boost::asio::ip::tcp::endpoint> proxy_endpoint;
    // Whether the answer of the client-process lookup is in `client_process_info`. The lookup starts
    // when the connection is accepted (not for bytes that matched no protocol) and runs on the
    // blocking pool; a session's start waits for it only a short while, and an answer that comes
    // later is put on the records then. Not saved or shown.
    bool client_process_looked_up{false};
    // While the lookup runs: opens once its answer is in place. Not saved or shown.
    std::shared_ptr<utils::AsyncLatch> client_process_pending;
    // Whether a session row of this connection was queued for saving before the answer came: the
    // rows are then given the process where they are stored. Not saved or shown.
    bool rows_saved_without_process{false};

    // A record of a newly accepted connection: not closed, no sessions.
    static ConnectionData create(std::string connection_id, std::string client_addr, std::string protocol,
                                 std::string proxy_protocol, std::uint64_t created_at,
                                 std::optional<ProcessInfo> client_process_info) {
        ConnectionData data;
        data.connection_id = std::move(connection_id);
        data.client_addr = std::move(client_addr);
        data.protocol = std::move(protocol);
        data.proxy_protocol = std::move(proxy_protocol);
        data.created_at = created_at;
        data.client_process_info = std::move(client_process_info);
        return data;
    }
};

}  // namespace kestrow::core
