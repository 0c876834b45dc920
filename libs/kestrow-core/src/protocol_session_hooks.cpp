#include "kestrow/core/protocol_session_hooks.hpp"

namespace kestrow::core {
namespace {

class SessionHooksAdapter final : public ProtocolSessionHooks {
  public:
    explicit SessionHooksAdapter(std::shared_ptr<SessionHooks> inner) : inner_(std::move(inner)) {}

    Task<std::string> on_connection_accepted(ConnectionInfo info, const metrics::Timing& timing) override {
        co_return co_await inner_->on_connection_accepted(std::move(info), timing);
    }
    Task<void> on_connection_closed(const std::string& connection_id, CloseReason reason) override {
        co_await inner_->on_connection_closed(connection_id, std::move(reason));
    }
    Task<std::string> on_session_started(SessionInit init, const metrics::Timing& timing) override {
        co_return co_await inner_->on_session_started(std::move(init), timing);
    }
    Task<Session> on_session_completed(const std::string& session_id, SessionFinalInfo info,
                                       const metrics::Timing& timing) override {
        co_return co_await inner_->on_session_completed(session_id, std::move(info), timing);
    }
    Task<void> on_tcp_connected(const std::string& session_id, std::uint64_t dns_ms,
                                std::uint64_t tcp_ms) override {
        co_await inner_->on_tcp_connected(session_id, dns_ms, tcp_ms);
    }
    Task<void> on_proxy_selected(const std::string& session_id, ProxyInfo proxy) override {
        co_await inner_->on_proxy_selected(session_id, std::move(proxy));
    }
    Task<void> on_tls_handshake_complete(const std::string& connection_id, const std::string& session_id,
                                         TlsInfo tls) override {
        co_await inner_->on_tls_handshake_complete(connection_id, session_id, std::move(tls));
    }
    Task<void> on_tls_handshake_failed(const std::string& session_id, const std::string& error) override {
        co_await inner_->on_tls_handshake_failed(session_id, error);
    }
    Task<void> on_request_received(const std::string& session_id, RequestInfo request) override {
        co_await inner_->on_request_received(session_id, std::move(request));
    }
    Task<void> on_response_received(const std::string& session_id, ResponseInfo response) override {
        co_await inner_->on_response_received(session_id, std::move(response));
    }
    Task<void> on_data_transferred(const std::string& session_id, std::uint64_t bytes_sent,
                                   std::uint64_t bytes_received) override {
        co_await inner_->on_data_transferred(session_id, bytes_sent, bytes_received);
    }
    Task<void> on_upstream_timing(const std::string& session_id, std::uint64_t dns_ms, std::uint64_t tcp_ms,
                                  std::optional<DnsResult> dns) override {
        co_await inner_->on_upstream_timing(session_id, dns_ms, tcp_ms, std::move(dns));
    }
    Task<void> on_tls_handshake_start(const std::string& session_id) override {
        co_await inner_->on_tls_handshake_start(session_id);
    }
    Task<void> on_mitm_cert_ready(const std::string& session_id) override {
        co_await inner_->on_mitm_cert_ready(session_id);
    }
    Task<void> on_response_timing(const std::string& session_id, std::uint64_t ttfb_ms,
                                  std::uint64_t download_ms) override {
        co_await inner_->on_response_timing(session_id, ttfb_ms, download_ms);
    }
    Task<void> on_server_connected(const std::string& session_id, Endpoint server_addr,
                                   std::optional<Endpoint> downstream_proxy_addr) override {
        co_await inner_->on_server_connected(session_id, server_addr, downstream_proxy_addr);
    }
    Task<void> on_alpn_negotiated_change(const std::string& session_id, std::string alpn) override {
        co_await inner_->on_alpn_negotiated_change(session_id, std::move(alpn));
    }
    Task<void> on_rules_matched(const std::string& session_id,
                                std::vector<rules::MatchedRule> rules) override {
        co_await inner_->on_rules_matched(session_id, std::move(rules));
    }

  private:
    std::shared_ptr<SessionHooks> inner_;
};

}  // namespace

std::shared_ptr<ProtocolSessionHooks> adapt_session_hooks(std::shared_ptr<SessionHooks> hooks) {
    if (auto direct = std::dynamic_pointer_cast<ProtocolSessionHooks>(hooks)) {
        return direct;
    }
    return std::make_shared<SessionHooksAdapter>(std::move(hooks));
}

}  // namespace kestrow::core
