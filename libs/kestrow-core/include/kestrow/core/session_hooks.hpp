#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "kestrow/core/close_reason.hpp"
#include "kestrow/core/connection_info.hpp"
#include "kestrow/core/dns_result.hpp"
#include "kestrow/core/proxy_info.hpp"
#include "kestrow/core/request_info.hpp"
#include "kestrow/core/response_info.hpp"
#include "kestrow/core/session.hpp"
#include "kestrow/core/session_final_info.hpp"
#include "kestrow/core/session_init.hpp"
#include "kestrow/core/tls_info.hpp"
#include "kestrow/metrics/timing.hpp"
#include "kestrow/rules/matched_rule.hpp"

namespace kestrow::core {

// What the application does with each step of a connection's and a session's life; the hooks
// handler is its one implementation. The entry engines and the connection handler hold it shared
// and never name the implementation.
//
// Contract for every callback: callers hold a shared reference to the implementation and await the
// callback before going on, so reference arguments ("borrowed") stay valid for the whole call; records
// passed by value are moved in. Callbacks run concurrently from many connection and stream tasks, so an
// implementation guards its own state. No callback fails. Durations are milliseconds.
//
// Callers: build record arguments as named locals and move them in. g++ 12 miscompiles brace-built
// temporaries (e.g. `SessionInit{...}`) passed directly inside a co_await expression: they are copied
// bitwise and destroyed twice.
class SessionHooks {
  public:
    template <class T>
    using Task = boost::asio::awaitable<T>;
    using Endpoint = boost::asio::ip::tcp::endpoint;

    virtual ~SessionHooks() = default;

    // Told by the accept loop, as soon as a connection is accepted and before anything of it is read,
    // the socket's two ends: work the connection will need later (finding the client's process) can
    // begin at once. Not awaited: it must return at once and never block.
    virtual void on_socket_accepted(const Endpoint& /*client*/, const Endpoint& /*local*/) {}
    // First awaited call of every connection; returns the connection id all later calls use.
    virtual Task<std::string> on_connection_accepted(ConnectionInfo info, const metrics::Timing& timing) = 0;
    // Last call of every connection, once its serving engine has returned.
    virtual Task<void> on_connection_closed(const std::string& connection_id, CloseReason reason) = 0;
    // Opens a session; returns the session id its later calls use.
    virtual Task<std::string> on_session_started(SessionInit init, const metrics::Timing& timing) = 0;
    // Ends a session with what the engine knows at its end; returns the completed record.
    virtual Task<Session> on_session_completed(const std::string& session_id, SessionFinalInfo info,
                                               const metrics::Timing& timing) = 0;
    // The upstream TCP connection is up, with the DNS and connect durations it took.
    virtual Task<void> on_tcp_connected(const std::string& session_id, std::uint64_t dns_ms,
                                        std::uint64_t tcp_ms) = 0;
    // A downstream proxy was chosen for the session.
    virtual Task<void> on_proxy_selected(const std::string& session_id, ProxyInfo proxy) = 0;
    // An intercepting handshake finished.
    virtual Task<void> on_tls_handshake_complete(const std::string& connection_id,
                                                 const std::string& session_id, TlsInfo tls) = 0;
    // An intercepting handshake failed with the given text.
    virtual Task<void> on_tls_handshake_failed(const std::string& session_id, const std::string& error) = 0;
    // The request as captured (latest report wins).
    virtual Task<void> on_request_received(const std::string& session_id, RequestInfo request) = 0;
    // The response as captured (latest report wins).
    virtual Task<void> on_response_received(const std::string& session_id, ResponseInfo response) = 0;
    // Bytes relayed to and from the upstream side.
    virtual Task<void> on_data_transferred(const std::string& session_id, std::uint64_t bytes_sent,
                                           std::uint64_t bytes_received) = 0;
    // DNS and connect durations of the upstream connection, with the DNS answer when there was one.
    virtual Task<void> on_upstream_timing(const std::string& session_id, std::uint64_t dns_ms,
                                          std::uint64_t tcp_ms, std::optional<DnsResult> dns) = 0;
    // The intercepting handshake begins.
    virtual Task<void> on_tls_handshake_start(const std::string& session_id) = 0;
    // The leaf certificate for the intercepted name is ready.
    virtual Task<void> on_mitm_cert_ready(const std::string& session_id) = 0;
    // Engine-measured time to first byte and download time.
    virtual Task<void> on_response_timing(const std::string& session_id, std::uint64_t ttfb_ms,
                                          std::uint64_t download_ms) = 0;
    // The upstream server was reached, directly or through the given downstream proxy.
    virtual Task<void> on_server_connected(const std::string& session_id, Endpoint server_addr,
                                           std::optional<Endpoint> downstream_proxy_addr) = 0;
    // The application protocol of the session changed (e.g. to "h2").
    virtual Task<void> on_alpn_negotiated_change(const std::string& session_id, std::string alpn) = 0;
    // The forward rules that matched the session's request, in rule order.
    virtual Task<void> on_rules_matched(const std::string& session_id,
                                        std::vector<rules::MatchedRule> rules) = 0;
};

}  // namespace kestrow::core
