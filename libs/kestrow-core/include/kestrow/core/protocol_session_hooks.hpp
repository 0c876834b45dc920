#pragma once

#include <memory>

#include "kestrow/core/session_hooks.hpp"

namespace kestrow::core {

// How the entry engines and the connection handler report a connection's life. The same eighteen
// callbacks as SessionHooks, with the same contract (shared reference, awaited by the caller, borrowed
// references valid for the call, no failures); engines hold it shared and never name the
// implementation.
//
// Callers: build record arguments as named locals and move them in. g++ 12 miscompiles brace-built
// temporaries (e.g. `SessionInit{...}`) passed directly inside a co_await expression: they are copied
// bitwise and destroyed twice.
class ProtocolSessionHooks {
  public:
    template <class T>
    using Task = boost::asio::awaitable<T>;
    using Endpoint = boost::asio::ip::tcp::endpoint;

    virtual ~ProtocolSessionHooks() = default;

    // Returns the connection id assigned by the implementation.
    virtual Task<std::string> on_connection_accepted(ConnectionInfo info, const metrics::Timing& timing) = 0;
    virtual Task<void> on_connection_closed(const std::string& connection_id, CloseReason reason) = 0;
    // Returns the session id assigned by the implementation.
    virtual Task<std::string> on_session_started(SessionInit init, const metrics::Timing& timing) = 0;
    // Returns the completed session record.
    virtual Task<Session> on_session_completed(const std::string& session_id, SessionFinalInfo info,
                                               const metrics::Timing& timing) = 0;
    virtual Task<void> on_tcp_connected(const std::string& session_id, std::uint64_t dns_ms,
                                        std::uint64_t tcp_ms) = 0;
    virtual Task<void> on_proxy_selected(const std::string& session_id, ProxyInfo proxy) = 0;
    virtual Task<void> on_tls_handshake_complete(const std::string& connection_id,
                                                 const std::string& session_id, TlsInfo tls) = 0;
    virtual Task<void> on_tls_handshake_failed(const std::string& session_id, const std::string& error) = 0;
    virtual Task<void> on_request_received(const std::string& session_id, RequestInfo request) = 0;
    virtual Task<void> on_response_received(const std::string& session_id, ResponseInfo response) = 0;
    virtual Task<void> on_data_transferred(const std::string& session_id, std::uint64_t bytes_sent,
                                           std::uint64_t bytes_received) = 0;
    virtual Task<void> on_upstream_timing(const std::string& session_id, std::uint64_t dns_ms,
                                          std::uint64_t tcp_ms, std::optional<DnsResult> dns) = 0;
    virtual Task<void> on_tls_handshake_start(const std::string& session_id) = 0;
    virtual Task<void> on_mitm_cert_ready(const std::string& session_id) = 0;
    virtual Task<void> on_response_timing(const std::string& session_id, std::uint64_t ttfb_ms,
                                          std::uint64_t download_ms) = 0;
    virtual Task<void> on_server_connected(const std::string& session_id, Endpoint server_addr,
                                           std::optional<Endpoint> downstream_proxy_addr) = 0;
    virtual Task<void> on_alpn_negotiated_change(const std::string& session_id, std::string alpn) = 0;
    virtual Task<void> on_rules_matched(const std::string& session_id,
                                        std::vector<rules::MatchedRule> rules) = 0;
};

// Lets any SessionHooks implementation serve as ProtocolSessionHooks: every callback forwards its
// arguments to the callback of the same name and returns its result unchanged. It adds no logging,
// locking or error handling, and keeps the implementation alive as long as the adapter lives. An
// implementation that is a ProtocolSessionHooks itself is handed back as it is, so that the engines'
// calls do not pass through a second coroutine.
std::shared_ptr<ProtocolSessionHooks> adapt_session_hooks(std::shared_ptr<SessionHooks> hooks);

}  // namespace kestrow::core
