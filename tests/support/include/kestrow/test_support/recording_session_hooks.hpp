#pragma once

// The one recording fake of the session hooks, for every suite that drives code reporting to them;
// suites that use it link kestrow-core.

#include "kestrow/core/close_reason.hpp"
#include "kestrow/core/session_hooks.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrow::test_support {

// Records every callback: one line each in `calls` (formats below), and the values the tests look at.
// Answers with `connection_id`, with session ids "SES1", "SES2" ... (or `session_id` when set), and
// with `completed_answer` (or a session carrying the id) on completion. Callbacks may come from
// several threads; `snapshot()` reads the call lines safely meanwhile.
class RecordingSessionHooks : public core::SessionHooks {
  public:
    template <class T>
    using Task = core::SessionHooks::Task<T>;
    using Endpoint = core::SessionHooks::Endpoint;

    // Answers.
    std::string connection_id = "CONN1";
    std::optional<std::string> session_id;
    std::optional<core::Session> completed_answer;

    // What arrived.
    std::vector<std::string> calls;
    std::vector<core::SessionInit> started;
    std::vector<std::pair<std::string, core::RequestInfo>> requests;
    std::vector<std::pair<std::string, core::ResponseInfo>> responses;
    std::vector<std::string> completed;
    std::vector<std::pair<std::string, core::SessionFinalInfo>> finals;
    std::vector<metrics::Timing> timings;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> transferred;
    std::optional<std::optional<core::DnsResult>> upstream_dns;
    std::optional<std::optional<Endpoint>> downstream_addr;
    std::vector<rules::MatchedRule> matched;
    // Told at accept, apart from `calls`: the socket's two ends and the thread that told them.
    struct SocketAccepted {
        Endpoint client;
        Endpoint local;
        std::thread::id thread;
    };
    std::vector<SocketAccepted> sockets_accepted;

    std::vector<std::string> snapshot() const {
        const std::lock_guard lock(mutex_);
        return calls;
    }
    std::vector<SocketAccepted> accepted_sockets() const {
        const std::lock_guard lock(mutex_);
        return sockets_accepted;
    }

    void on_socket_accepted(const Endpoint& client, const Endpoint& local) override {
        const std::lock_guard lock(mutex_);
        sockets_accepted.push_back({client, local, std::this_thread::get_id()});
    }

    Task<std::string> on_connection_accepted(core::ConnectionInfo info, const metrics::Timing&) override {
        const std::lock_guard lock(mutex_);
        calls.push_back("accepted:" + info.protocol + ":" + info.proxy_protocol);
        co_return connection_id;
    }
    Task<void> on_connection_closed(const std::string& id, core::CloseReason reason) override {
        record("closed:" + id + ":" + core::diagnostic_text(reason));
        co_return;
    }
    Task<std::string> on_session_started(core::SessionInit init, const metrics::Timing& timing) override {
        const std::lock_guard lock(mutex_);
        calls.push_back("started:" + init.connection_id);
        started.push_back(std::move(init));
        timings.push_back(timing);
        co_return session_id.value_or("SES" + std::to_string(started.size()));
    }
    Task<core::Session> on_session_completed(const std::string& id, core::SessionFinalInfo info,
                                             const metrics::Timing& timing) override {
        const std::lock_guard lock(mutex_);
        calls.push_back("completed:" + id + ":" + info.url.value_or(""));
        completed.push_back(id);
        finals.emplace_back(id, std::move(info));
        timings.push_back(timing);
        if (completed_answer)
            co_return *completed_answer;
        core::Session session;
        session.id = id;
        co_return session;
    }
    Task<void> on_tcp_connected(const std::string&, std::uint64_t dns_ms, std::uint64_t tcp_ms) override {
        record("tcp:" + std::to_string(dns_ms) + "/" + std::to_string(tcp_ms));
        co_return;
    }
    Task<void> on_proxy_selected(const std::string&, core::ProxyInfo proxy) override {
        record("proxy:" + proxy.address);
        co_return;
    }
    Task<void> on_tls_handshake_complete(const std::string& connection, const std::string& session,
                                         core::TlsInfo) override {
        record("tls:" + connection + ":" + session);
        co_return;
    }
    Task<void> on_tls_handshake_failed(const std::string&, const std::string& error) override {
        record("tls_failed:" + error);
        co_return;
    }
    Task<void> on_request_received(const std::string& id, core::RequestInfo request) override {
        const std::lock_guard lock(mutex_);
        calls.push_back("request:" + request.method);
        requests.emplace_back(id, std::move(request));
        co_return;
    }
    Task<void> on_response_received(const std::string& id, core::ResponseInfo response) override {
        const std::lock_guard lock(mutex_);
        calls.push_back("response:" + std::to_string(response.status_code));
        responses.emplace_back(id, std::move(response));
        co_return;
    }
    Task<void> on_data_transferred(const std::string&, std::uint64_t sent, std::uint64_t received) override {
        const std::lock_guard lock(mutex_);
        calls.push_back("data:" + std::to_string(sent) + "/" + std::to_string(received));
        transferred.emplace_back(sent, received);
        co_return;
    }
    Task<void> on_upstream_timing(const std::string&, std::uint64_t, std::uint64_t,
                                  std::optional<core::DnsResult> dns) override {
        const std::lock_guard lock(mutex_);
        upstream_dns = std::move(dns);
        co_return;
    }
    Task<void> on_tls_handshake_start(const std::string& id) override {
        record("tls_start:" + id);
        co_return;
    }
    Task<void> on_mitm_cert_ready(const std::string& id) override {
        record("cert:" + id);
        co_return;
    }
    Task<void> on_response_timing(const std::string&, std::uint64_t ttfb_ms,
                                  std::uint64_t download_ms) override {
        record("timing:" + std::to_string(ttfb_ms) + "/" + std::to_string(download_ms));
        co_return;
    }
    Task<void> on_server_connected(const std::string&, Endpoint, std::optional<Endpoint> proxy) override {
        const std::lock_guard lock(mutex_);
        downstream_addr = proxy;
        co_return;
    }
    Task<void> on_alpn_negotiated_change(const std::string&, std::string alpn) override {
        record("alpn:" + alpn);
        co_return;
    }
    Task<void> on_rules_matched(const std::string&, std::vector<rules::MatchedRule> rules) override {
        const std::lock_guard lock(mutex_);
        matched = std::move(rules);
        co_return;
    }

  private:
    void record(std::string line) {
        const std::lock_guard lock(mutex_);
        calls.push_back(std::move(line));
    }

    mutable std::mutex mutex_;
};

}  // namespace kestrow::test_support
