#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrow/core/protocol_session_hooks.hpp"
#include "run_task.hpp"

namespace kestrow::core {
namespace {

using testing::run_task;

// Records what arrives and answers with fixed values.
class RecordingHooks final : public SessionHooks {
  public:
    std::vector<std::string> calls;
    std::optional<std::optional<DnsResult>> upstream_dns;
    std::optional<std::optional<Endpoint>> downstream_addr;
    std::vector<rules::MatchedRule> matched;
    Session completed;

    Task<std::string> on_connection_accepted(ConnectionInfo info, const metrics::Timing&) override {
        calls.push_back("accepted:" + info.proxy_protocol);
        co_return "CON-FROM-IMPL";
    }
    Task<void> on_connection_closed(const std::string& id, CloseReason reason) override {
        calls.push_back("closed:" + id + ":" + diagnostic_text(reason));
        co_return;
    }
    Task<std::string> on_session_started(SessionInit init, const metrics::Timing&) override {
        calls.push_back("started:" + init.connection_id);
        co_return "SES-FROM-IMPL";
    }
    Task<Session> on_session_completed(const std::string& id, SessionFinalInfo info,
                                       const metrics::Timing&) override {
        calls.push_back("completed:" + id + ":" + info.url.value_or(""));
        co_return completed;
    }
    Task<void> on_tcp_connected(const std::string&, std::uint64_t dns, std::uint64_t tcp) override {
        calls.push_back("tcp:" + std::to_string(dns) + "/" + std::to_string(tcp));
        co_return;
    }
    Task<void> on_proxy_selected(const std::string&, ProxyInfo proxy) override {
        calls.push_back("proxy:" + proxy.address);
        co_return;
    }
    Task<void> on_tls_handshake_complete(const std::string& c, const std::string& s, TlsInfo) override {
        calls.push_back("tls:" + c + ":" + s);
        co_return;
    }
    Task<void> on_tls_handshake_failed(const std::string&, const std::string& error) override {
        calls.push_back("tls_failed:" + error);
        co_return;
    }
    Task<void> on_request_received(const std::string&, RequestInfo request) override {
        calls.push_back("request:" + request.method);
        co_return;
    }
    Task<void> on_response_received(const std::string&, ResponseInfo response) override {
        calls.push_back("response:" + std::to_string(response.status_code));
        co_return;
    }
    Task<void> on_data_transferred(const std::string&, std::uint64_t sent, std::uint64_t received) override {
        calls.push_back("data:" + std::to_string(sent) + "/" + std::to_string(received));
        co_return;
    }
    Task<void> on_upstream_timing(const std::string&, std::uint64_t, std::uint64_t,
                                  std::optional<DnsResult> dns) override {
        upstream_dns = dns;
        co_return;
    }
    Task<void> on_tls_handshake_start(const std::string& s) override {
        calls.push_back("tls_start:" + s);
        co_return;
    }
    Task<void> on_mitm_cert_ready(const std::string& s) override {
        calls.push_back("cert:" + s);
        co_return;
    }
    Task<void> on_response_timing(const std::string&, std::uint64_t ttfb, std::uint64_t download) override {
        calls.push_back("timing:" + std::to_string(ttfb) + "/" + std::to_string(download));
        co_return;
    }
    Task<void> on_server_connected(const std::string&, Endpoint, std::optional<Endpoint> proxy) override {
        downstream_addr = proxy;
        co_return;
    }
    Task<void> on_alpn_negotiated_change(const std::string&, std::string alpn) override {
        calls.push_back("alpn:" + alpn);
        co_return;
    }
    Task<void> on_rules_matched(const std::string&, std::vector<rules::MatchedRule> rules) override {
        matched = std::move(rules);
        co_return;
    }
};

TEST(SessionHooksAdapter, ForwardsEveryCallbackAndReturnsResultsUnchanged) {
    auto inner = std::make_shared<RecordingHooks>();
    inner->completed.id = "SES-FROM-IMPL";
    inner->completed.url = "http://a.test/";
    inner->completed.state = SessionState::Completed;
    const std::shared_ptr<ProtocolSessionHooks> hooks = adapt_session_hooks(inner);
    boost::asio::io_context io;

    // Arguments are named before the calls: brace-built temporaries inside a co_await expression are
    // unsafe with g++ 12.
    ConnectionInfo info{{}, "TCP", "HTTP/1.1"};
    const metrics::Timing timing;
    const auto connection_id = run_task(io, hooks->on_connection_accepted(std::move(info), timing));
    EXPECT_EQ(connection_id, "CON-FROM-IMPL");
    SessionInit init;
    init.connection_id = "CON-FROM-IMPL";
    EXPECT_EQ(run_task(io, hooks->on_session_started(std::move(init), timing)), "SES-FROM-IMPL");

    SessionFinalInfo final_info;
    final_info.url = "http://a.test/";
    const std::string session_id = "SES-FROM-IMPL";
    const Session session =
        run_task(io, hooks->on_session_completed(session_id, std::move(final_info), timing));
    EXPECT_EQ(session, inner->completed);

    const std::string s = "S";
    const std::string c = "C";
    ProxyInfo proxy;
    proxy.address = "p:1";
    RequestInfo request;
    request.method = "PUT";
    ResponseInfo response;
    response.status_code = 204;
    std::vector<rules::MatchedRule> matched(1);
    matched[0].rule_id = "r";
    matched[0].action_type = "reject";
    run_task(io, hooks->on_tcp_connected(s, 3, 4));
    run_task(io, hooks->on_proxy_selected(s, std::move(proxy)));
    run_task(io, hooks->on_tls_handshake_complete(c, s, TlsInfo()));
    run_task(io, hooks->on_tls_handshake_failed(s, std::string("bad")));
    run_task(io, hooks->on_request_received(s, std::move(request)));
    run_task(io, hooks->on_response_received(s, std::move(response)));
    run_task(io, hooks->on_data_transferred(s, 10, 20));
    run_task(io, hooks->on_tls_handshake_start(s));
    run_task(io, hooks->on_mitm_cert_ready(s));
    run_task(io, hooks->on_response_timing(s, 7, 8));
    run_task(io, hooks->on_alpn_negotiated_change(s, std::string("h2")));
    run_task(io, hooks->on_connection_closed(c, CloseReason::Timeout()));
    run_task(io, hooks->on_rules_matched(s, std::move(matched)));

    const std::vector<std::string> want = {"accepted:HTTP/1.1",
                                           "started:CON-FROM-IMPL",
                                           "completed:SES-FROM-IMPL:http://a.test/",
                                           "tcp:3/4",
                                           "proxy:p:1",
                                           "tls:C:S",
                                           "tls_failed:bad",
                                           "request:PUT",
                                           "response:204",
                                           "data:10/20",
                                           "tls_start:S",
                                           "cert:S",
                                           "timing:7/8",
                                           "alpn:h2",
                                           "closed:C:Timeout"};
    EXPECT_EQ(inner->calls, want);
    ASSERT_EQ(inner->matched.size(), 1u);
    EXPECT_EQ(inner->matched[0].action_type, "reject");
}

TEST(SessionHooksAdapter, AbsentValuesArriveAbsent) {
    auto inner = std::make_shared<RecordingHooks>();
    const auto hooks = adapt_session_hooks(inner);
    boost::asio::io_context io;
    const std::string s = "S";
    run_task(io, hooks->on_upstream_timing(s, 1, 2, std::nullopt));
    ASSERT_TRUE(inner->upstream_dns.has_value());
    EXPECT_FALSE(inner->upstream_dns->has_value());

    const boost::asio::ip::tcp::endpoint server(boost::asio::ip::make_address("127.0.0.1"), 443);
    run_task(io, hooks->on_server_connected(s, server, std::nullopt));
    ASSERT_TRUE(inner->downstream_addr.has_value());
    EXPECT_FALSE(inner->downstream_addr->has_value());
}

}  // namespace
}  // namespace kestrow::core
