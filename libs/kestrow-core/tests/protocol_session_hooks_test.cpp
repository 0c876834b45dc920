#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrow/core/protocol_session_hooks.hpp"
#include "kestrow/test_support/recording_session_hooks.hpp"
#include "run_task.hpp"

namespace kestrow::core {
namespace {

using testing::run_task;

using RecordingHooks = test_support::RecordingSessionHooks<SessionHooks>;

TEST(SessionHooksAdapter, ForwardsEveryCallbackAndReturnsResultsUnchanged) {
    auto inner = std::make_shared<RecordingHooks>();
    inner->connection_id = "CON-FROM-IMPL";
    inner->session_id = "SES-FROM-IMPL";
    Session answer;
    answer.id = "SES-FROM-IMPL";
    answer.url = "http://a.test/";
    answer.state = SessionState::Completed;
    inner->completed_answer = answer;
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
    EXPECT_EQ(session, answer);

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

    const std::vector<std::string> want = {"accepted:TCP:HTTP/1.1",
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
