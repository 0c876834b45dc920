#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hooks_test_support.hpp"

namespace kestrow::core {
namespace {

using boost::asio::awaitable;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using testing::HooksHarness;
using testing::HooksLogCapture;
using testing::replace_all;

ProcessInfo curl_process() {
    ProcessInfo info;
    info.command = "curl";
    info.pid = 4242;
    info.user = "dev";
    info.fd = "5u";
    info.type = "IPv4";
    info.device = "0x1";
    info.size_off = "0t0";
    info.node = "TCP";
    info.name = "127.0.0.1:53000->127.0.0.1:8800 (ESTABLISHED)";
    info.icon_path = "/icons/curl.png";
    return info;
}

ConnectionInfo client(std::uint16_t port = 53000) {
    return ConnectionInfo{tcp::endpoint(make_address("127.0.0.1"), port), "TCP", "HTTP/1.1"};
}

SessionInit connect_init(const std::string& connection_id) {
    SessionInit init;
    init.connection_id = connection_id;
    init.protocol = "CONNECT";
    init.phase = SessionPhase::ConnectTunnel;
    init.method = "CONNECT";
    init.url = "example.test:443";
    init.server_addr = "example.test:443";
    return init;
}

SessionInit inner_init(const std::string& connection_id, const std::string& parent, std::uint32_t stream) {
    SessionInit init;
    init.connection_id = connection_id;
    init.protocol = "HTTPS";
    init.phase = SessionPhase::HttpRequest;
    init.parent_session_id = parent;
    init.stream_id = stream;
    init.method = "GET";
    init.url = "https://example.test/a";
    return init;
}

// What the scripted engine did, for the assertions.
struct Script {
    std::string connection_id;
    std::string tunnel_id;
    std::string taken_over_id;
    std::string second_id;
    Session first_result;
    Session second_result;
};

// A fake engine: an HTTPS exchange through a CONNECT tunnel, a second request in the same tunnel that
// fails its handshake, then the close. Every one of the eighteen callbacks is called.
awaitable<Script> drive_engine(SessionHooksHandler& hooks, metrics::testing::FakeTimingClock& clock) {
    Script script;
    const metrics::Timing no_timing;
    auto info = client();
    script.connection_id = co_await hooks.on_connection_accepted(std::move(info), no_timing);
    const auto& con = script.connection_id;
    // The tunnel's start does not wait for the client-process lookup: it is let land first, so that
    // the events are the same on every run.
    (void)co_await testing::until_client_process_known(hooks, con);

    auto tunnel = connect_init(con);
    script.tunnel_id = co_await hooks.on_session_started(std::move(tunnel), no_timing);
    const std::string t = script.tunnel_id;
    clock.advance_ms(1);

    std::vector<rules::MatchedRule> matched{rules::MatchedRule{"r1", "Slow down", {"domain"}, "delay"}};
    co_await hooks.on_rules_matched(t, std::move(matched));
    ProxyInfo proxy{"Http", "10.0.0.9:3128", std::nullopt, std::nullopt, std::nullopt, false};
    co_await hooks.on_proxy_selected(t, std::move(proxy));
    const std::optional<DnsResult> dns =
        DnsResult{"example.test", "93.184.216.34", 3, DnsSource::SystemResolver};
    co_await hooks.on_upstream_timing(t, 3, 7, dns);
    co_await hooks.on_tcp_connected(t, 3, 7);
    const tcp::endpoint server(make_address("93.184.216.34"), 443);
    const std::optional<tcp::endpoint> no_proxy;
    co_await hooks.on_server_connected(t, server, no_proxy);
    co_await hooks.on_tls_handshake_start(t);
    co_await hooks.on_mitm_cert_ready(t);
    TlsInfo tls;
    tls.sni = "example.test";
    tls.alpn = "h2";
    tls.handshake_duration_ms = 12;
    co_await hooks.on_tls_handshake_complete(con, t, std::move(tls));
    clock.advance_ms(2);

    auto first = inner_init(con, t, 1);
    script.taken_over_id = co_await hooks.on_session_started(std::move(first), no_timing);
    std::string alpn = "http/1.1";
    co_await hooks.on_alpn_negotiated_change(script.taken_over_id, std::move(alpn));
    RequestInfo request;
    request.method = "GET";
    request.url = "https://example.test/a";
    request.headers = {{"user-agent", "curl/8"}};
    request.body_storage = "none";
    co_await hooks.on_request_received(script.taken_over_id, std::move(request));
    clock.advance_ms(20);
    ResponseInfo response;
    response.status_code = 200;
    response.status_message = "OK";
    response.headers = {{"content-type", "application/json"}};
    response.body_size = 2;
    response.body_storage = "memory";
    response.body_type = "json";
    response.body = std::vector<std::uint8_t>{'{', '}'};
    co_await hooks.on_response_received(script.taken_over_id, std::move(response));
    clock.advance_ms(5);
    co_await hooks.on_response_timing(script.taken_over_id, 20, 5);
    co_await hooks.on_data_transferred(script.taken_over_id, 100, 200);
    SessionFinalInfo final_info;
    final_info.response_body = BodyStorage::memory({'{', '}'});
    final_info.resource_type = "json";
    metrics::Timing timing;
    timing.total_ms = 30;
    script.first_result =
        co_await hooks.on_session_completed(script.taken_over_id, std::move(final_info), timing);

    auto second = inner_init(con, t, 3);
    script.second_id = co_await hooks.on_session_started(std::move(second), no_timing);
    const std::string bad_cert = "bad cert";
    co_await hooks.on_tls_handshake_failed(script.second_id, bad_cert);
    SessionFinalInfo failed_info;
    failed_info.error = true;
    failed_info.parent_session_id = t;
    script.second_result =
        co_await hooks.on_session_completed(script.second_id, std::move(failed_info), no_timing);

    auto normal = CloseReason::Normal();
    co_await hooks.on_connection_closed(con, std::move(normal));
    co_return script;
}

TEST(SessionHooksHandler, FakeEngineProducesTheEventsInOrder) {
    HooksHarness harness(curl_process());
    const HooksLogCapture log;
    const auto script = harness.run(drive_engine(*harness.handler, harness.clock));

    // The first session inside the tunnel takes over the tunnel session; the second does not.
    EXPECT_EQ(script.taken_over_id, script.tunnel_id);
    EXPECT_NE(script.second_id, script.tunnel_id);
    EXPECT_EQ(script.connection_id.size(), 35u);
    EXPECT_EQ(script.connection_id.substr(0, 3), "CON");
    EXPECT_EQ(script.tunnel_id.substr(0, 3), "SES");

    std::vector<std::string> events;
    for (auto& json : harness.drain()) {
        json = replace_all(json, script.connection_id, "<CON>");
        json = replace_all(json, script.tunnel_id, "<T>");
        json = replace_all(json, script.second_id, "<S2>");
        events.push_back(std::move(json));
    }
    const std::vector<std::string> expected = {
        R"json({"type":"ConnectionAccepted","data":{"connection_id":"<CON>","client_addr":"127.0.0.1:53000","protocol":"TCP","proxy_protocol":"HTTP/1.1","timestamp":1700000000000,"client_process_info":null}})json",
        R"json({"type":"SessionStarted","data":{"session_id":"<T>","connection_id":"<CON>","protocol":"CONNECT","timestamp":1700000000000,"server_addr":"example.test:443","parent_session_id":null,"stream_id":null,"method":"CONNECT","url":"example.test:443","process_icon_path":"/icons/curl.png"}})json",
        R"json({"type":"ProxySelected","data":{"session_id":"<T>","proxy":{"proxy_type":"Http","address":"10.0.0.9:3128","auth":null,"config_name":null,"config_id":null,"insecure":false},"timestamp":1700000000001}})json",
        R"json({"type":"TcpConnected","data":{"session_id":"<T>","connect_duration_ms":7,"dns_ms":3,"timestamp":1700000000001}})json",
        R"json({"type":"TcpConnected","data":{"session_id":"<T>","connect_duration_ms":7,"dns_ms":3,"timestamp":1700000000001}})json",
        R"json({"type":"ServerConnected","data":{"session_id":"<T>","server_addr":"93.184.216.34:443","downstream_proxy_addr":null,"timestamp":1700000000001}})json",
        R"json({"type":"TlsHandshakeComplete","data":{"connection_id":"<CON>","session_connect_id":"<T>","tls":{"sni":"example.test","alpn":"h2","handshake_duration_ms":12,"handshake_started_at_ms":null,"handshake_completed_at_ms":null,"handshake_without_mitm_duration_ms":0,"client":null,"server":null},"timestamp":1700000000001}})json",
        R"json({"type":"SessionStarted","data":{"session_id":"<T>","connection_id":"<CON>","protocol":"HTTPS","timestamp":1700000000003,"server_addr":"","parent_session_id":null,"stream_id":1,"method":"GET","url":"https://example.test/a","process_icon_path":"/icons/curl.png"}})json",
        R"json({"type":"RequestReceived","data":{"session_id":"<T>","request":{"method":"GET","url":"https://example.test/a","headers":{"user-agent":"curl/8"},"http_version":null,"body_size":null,"body_truncated":false,"content_length":null,"body_storage":"none","body_type":null,"body":null},"timestamp":1700000000003}})json",
        R"json({"type":"ResponseReceived","data":{"session_id":"<T>","response":{"status_code":200,"status_message":"OK","headers":{"content-type":"application/json"},"set_cookies":[],"http_version":null,"body_size":2,"body_truncated":false,"content_length":null,"body_storage":"memory","body_type":"json","body":null,"is_streaming":null,"response_cancelled":null,"ssl":null},"timestamp":1700000000023}})json",
        R"json({"type":"DataTransferred","data":{"session_id":"<T>","bytes_sent":100,"bytes_received":200,"timestamp":1700000000028}})json",
        R"json({"type":"SessionCompleted","data":{"session_id":"<T>","connection_id":"<CON>","protocol":"HTTPS","domain":"example.test","method":"GET","url":"https://example.test/a","status_code":200,"status_message":"OK","timing":{"timestamp_accepted_ms":1700000000000,"timestamp_mitm_cert_ready_ms":0,"timestamp_upstream_connect_start_ms":1699999999994,"timestamp_upstream_connected_ms":1700000000001,"timestamp_tls_handshake_start_ms":1699999999989,"timestamp_tls_handshake_end_ms":1700000000001,"dns_ms":3,"tcp_ms":7,"tls_ms":12,"ttfb_ms":20,"download_ms":0,"total_ms":30},"timing_detail":{"dns_ms":3,"tcp_ms":7,"tls_ms":12,"ttfb_ms":20,"download_ms":0,"total_ms":30,"started_at_ms":1700000000000,"completed_at_ms":1700000000028,"tcp_started_at_ms":1699999999994,"tcp_completed_at_ms":1700000000001,"tls_started_at_ms":1699999999989,"tls_completed_at_ms":1700000000001},"error":false,"error_msg":null,"tls":{"sni":"example.test","alpn":"http/1.1","handshake_duration_ms":12,"handshake_started_at_ms":null,"handshake_completed_at_ms":null,"handshake_without_mitm_duration_ms":0,"client":null,"server":null},"proxy":{"proxy_type":"Http","address":"10.0.0.9:3128","auth":null,"config_name":null,"config_id":null,"insecure":false},"request":{"method":"GET","url":"https://example.test/a","headers":{},"http_version":null,"body_size":null,"body_truncated":false,"content_length":null,"body_storage":"none","body_type":null,"body":null},"response":{"status_code":200,"status_message":"OK","headers":{},"set_cookies":[],"http_version":null,"body_size":2,"body_truncated":false,"content_length":null,"body_storage":"memory","body_type":"json","body":null,"is_streaming":null,"response_cancelled":null,"ssl":null},"dns":{"domain":"example.test","ip":"93.184.216.34","duration_ms":3,"source":"system_resolver"},"timestamp":1700000000028,"server_addr":"93.184.216.34:443","downstream_proxy_addr":null,"user_agent":"curl/8","client_ip":"127.0.0.1","client_port":"53000","process_id":"4242","process_name":"curl","process_icon_path":"/icons/curl.png","parent_session_id":null,"stream_id":null,"resource_type":"json","matched_rules":[{"rule_id":"r1","rule_name":"Slow down","matched_conditions":["domain"],"action_type":"delay"}]}})json",
        R"json({"type":"SessionStarted","data":{"session_id":"<S2>","connection_id":"<CON>","protocol":"HTTPS","timestamp":1700000000028,"server_addr":"","parent_session_id":"<T>","stream_id":3,"method":"GET","url":"https://example.test/a","process_icon_path":"/icons/curl.png"}})json",
        R"json({"type":"TlsHandshakeFailed","data":{"session_id":"<S2>","error":"bad cert","timestamp":1700000000028}})json",
        R"json({"type":"SessionCompleted","data":{"session_id":"<S2>","connection_id":"<CON>","protocol":"HTTPS","domain":"example.test","method":"GET","url":"https://example.test/a","status_code":0,"status_message":null,"timing":{"timestamp_accepted_ms":1700000000028,"timestamp_mitm_cert_ready_ms":0,"timestamp_upstream_connect_start_ms":0,"timestamp_upstream_connected_ms":0,"timestamp_tls_handshake_start_ms":0,"timestamp_tls_handshake_end_ms":0,"dns_ms":0,"tcp_ms":0,"tls_ms":0,"ttfb_ms":0,"download_ms":0,"total_ms":0},"timing_detail":{"dns_ms":0,"tcp_ms":0,"tls_ms":0,"ttfb_ms":0,"download_ms":0,"total_ms":0,"started_at_ms":1700000000028,"completed_at_ms":1700000000028,"tcp_started_at_ms":null,"tcp_completed_at_ms":null,"tls_started_at_ms":null,"tls_completed_at_ms":null},"error":true,"error_msg":"bad cert","tls":{"sni":"example.test","alpn":"http/1.1","handshake_duration_ms":12,"handshake_started_at_ms":null,"handshake_completed_at_ms":null,"handshake_without_mitm_duration_ms":0,"client":null,"server":null},"proxy":{"proxy_type":"Http","address":"10.0.0.9:3128","auth":null,"config_name":null,"config_id":null,"insecure":false},"request":{"method":"GET","url":"https://example.test/a","headers":{},"http_version":null,"body_size":null,"body_truncated":false,"content_length":null,"body_storage":null,"body_type":null,"body":null},"response":null,"dns":{"domain":"example.test","ip":"93.184.216.34","duration_ms":3,"source":"system_resolver"},"timestamp":1700000000028,"server_addr":"93.184.216.34:443","downstream_proxy_addr":null,"user_agent":null,"client_ip":"127.0.0.1","client_port":"53000","process_id":"4242","process_name":"curl","process_icon_path":"/icons/curl.png","parent_session_id":"<T>","stream_id":null,"resource_type":null,"matched_rules":[]}})json",
        R"json({"type":"ConnectionClosed","data":{"connection_id":"<CON>","reason":"Normal","reason_message":"Normal","timestamp":1700000000028}})json",
    };
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i], expected[i]) << "event " << i;
    }

    // Stage lines.
    EXPECT_EQ(log.count("[Timing] Session " + script.tunnel_id + " TLS handshake start"), 1u);
    EXPECT_EQ(log.count("[Timing] Session " + script.tunnel_id + " MITM cert ready"), 1u);
    EXPECT_EQ(log.count("[Timing] Session " + script.tunnel_id + " upstream timing: dns=3ms tcp=7ms"), 1u);
    EXPECT_EQ(log.count("[Timing] Session " + script.tunnel_id + " response timing: ttfb=20ms download=5ms"),
              1u);
    EXPECT_EQ(log.count("server connected: server=93.184.216.34:443, downstream_proxy=None"), 1u);
    EXPECT_EQ(log.count("TLS handshake failed for session " + script.second_id + ": bad cert"), 1u);
    EXPECT_EQ(
        log.count("| phase: HttpRequest | parent: Some(\"" + script.tunnel_id + "\") | stream_id: Some(3)"),
        1u);
    EXPECT_EQ(log.count("| phase: HttpRequest | parent: None | stream_id: Some(1)"), 1u);

    // The engine gets short records back.
    EXPECT_EQ(script.first_result.id, script.tunnel_id);
    EXPECT_EQ(script.first_result.method, "GET");
    EXPECT_EQ(script.first_result.status_code, 200);
    EXPECT_EQ(script.first_result.state, SessionState::Completed);
    EXPECT_EQ(script.second_result.status_code, 0);

    // Counters: both completions, and the bytes.
    EXPECT_EQ(harness.metrics->total_connections.load(), 2u);
    EXPECT_EQ(harness.metrics->total_bytes_sent.load(), 100u);
    EXPECT_EQ(harness.metrics->total_bytes_received.load(), 200u);
}

TEST(SessionHooksHandler, RowsAtCompletionAndClose) {
    HooksHarness harness(curl_process());
    const auto script = harness.run(drive_engine(*harness.handler, harness.clock));

    const auto row = harness.sessions->row(script.tunnel_id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->connection_id, script.connection_id);
    EXPECT_EQ(row->protocol, "HTTPS");
    EXPECT_EQ(row->method, "GET");
    EXPECT_EQ(row->url, "https://example.test/a");
    EXPECT_EQ(row->status_code, 200);
    EXPECT_EQ(row->domain, "example.test");
    EXPECT_EQ(row->response_body, BodyStorage::memory({'{', '}'}));
    EXPECT_TRUE(row->request_body.is_none());
    EXPECT_EQ(row->resource_type, "json");
    EXPECT_EQ(row->server_ip, "93.184.216.34");
    EXPECT_EQ(row->server_port, "443");
    EXPECT_EQ(row->client_ip, "127.0.0.1");
    EXPECT_EQ(row->client_port, "53000");
    EXPECT_EQ(row->process_id, "4242");
    EXPECT_EQ(row->process_name, "curl");
    EXPECT_EQ(row->process_icon_path, "/icons/curl.png");
    EXPECT_EQ(row->user_agent, "curl/8");
    EXPECT_EQ(row->proxy_protocol, "Http");
    EXPECT_EQ(row->dns_source, "system_resolver");
    ASSERT_TRUE(row->tls_info);
    EXPECT_EQ(row->tls_info->alpn, "http/1.1");
    ASSERT_EQ(row->matched_rules.size(), 1u);
    EXPECT_EQ(row->timing.total_ms, 30u);
    EXPECT_EQ(row->state, SessionState::Completed);
    EXPECT_FALSE(row->parent_session_id);

    const auto failed = harness.sessions->row(script.second_id);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->error);
    EXPECT_EQ(failed->error_msg, "bad cert");
    EXPECT_EQ(failed->parent_session_id, script.tunnel_id);

    // Each session is saved once; the close skips both. The connection is saved at accept (active,
    // its process not looked up yet) and at close (completed with the process its first session found,
    // times in milliseconds).
    EXPECT_EQ(harness.sessions->saves().size(), 2u);
    const auto connection_saves = harness.connections->saves();
    ASSERT_EQ(connection_saves.size(), 2u);
    EXPECT_EQ(connection_saves[0].state, ConnectionState::Active);
    EXPECT_EQ(connection_saves[0].created_at, 1'700'000'000'000);
    EXPECT_FALSE(connection_saves[0].client_process_info);
    EXPECT_EQ(connection_saves[1].client_process_info, curl_process());
    EXPECT_EQ(connection_saves[1].state, ConnectionState::Completed);
    EXPECT_EQ(connection_saves[1].closed_at, 1'700'000'000'028);
    EXPECT_EQ(connection_saves[1].close_reason, CloseReason::Normal());
    EXPECT_EQ(connection_saves[1].close_reason_message, "Normal");
    EXPECT_EQ(connection_saves[1].client_addr, client().client_addr);

    // The connection has left memory and the tunnel id is free to be taken over again.
    EXPECT_FALSE(harness.run(harness.handler->store()->has_connection(script.connection_id)));
    EXPECT_FALSE(harness.run(harness.handler->store()->is_merged_parent(script.tunnel_id)));
}

// Streams of a multiplexed connection: none takes the tunnel session over, and a stream whose request
// another protocol carried is recorded with that protocol.
awaitable<std::vector<std::string>> drive_streams(SessionHooksHandler& hooks) {
    const metrics::Timing no_timing;
    auto info = client();
    const auto con = co_await hooks.on_connection_accepted(std::move(info), no_timing);
    auto tunnel = connect_init(con);
    std::vector<std::string> ids;
    auto tunnel_id = co_await hooks.on_session_started(std::move(tunnel), no_timing);
    ids.push_back(std::move(tunnel_id));
    for (std::uint32_t stream = 1; stream <= 2; ++stream) {
        auto init = inner_init(con, ids.front(), stream);
        init.protocol = "HTTP/2";
        init.may_take_over_parent = false;
        auto stream_session = co_await hooks.on_session_started(std::move(init), no_timing);
        ids.push_back(std::move(stream_session));
        SessionFinalInfo done;
        done.status_code = 200;
        done.parent_session_id = ids.front();
        done.stream_id = stream;
        if (stream == 2)
            done.protocol = "HTTP/2->HTTP/1.1 (converted)";
        (void)co_await hooks.on_session_completed(ids.back(), std::move(done), no_timing);
    }
    co_return ids;
}

TEST(SessionHooksHandler, StreamsStayChildrenOfTheTunnelSession) {
    HooksHarness harness(curl_process());
    const auto ids = harness.run(drive_streams(*harness.handler));
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_NE(ids[1], ids[0]);
    EXPECT_NE(ids[2], ids[0]);
    const auto first = harness.sessions->row(ids[1]);
    const auto second = harness.sessions->row(ids[2]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->parent_session_id, ids[0]);
    EXPECT_EQ(first->stream_id, 1u);
    EXPECT_EQ(first->protocol, "HTTP/2");
    EXPECT_EQ(second->parent_session_id, ids[0]);
    EXPECT_EQ(second->stream_id, 2u);
    EXPECT_EQ(second->protocol, "HTTP/2->HTTP/1.1 (converted)");
}

// ----- the TLS stage of a session ------------------------------------------------------------------

struct TlsStageCase {
    const char* name;
    // Stamps relative to the session's start.
    std::int64_t started_at;
    std::int64_t completed_at;
    std::uint64_t duration_ms;
    std::uint64_t upstream_ms;
    // The recorded stage: duration and stamps relative to the session's start (none: not recorded).
    std::uint64_t tls_ms;
    std::optional<std::int64_t> stage_start;
    std::optional<std::int64_t> stage_end;
};

awaitable<std::string> session_with_tls_report(SessionHooksHandler& hooks,
                                               metrics::testing::FakeTimingClock& clock,
                                               const TlsStageCase& c, std::uint64_t session_start) {
    const metrics::Timing no_timing;
    auto info = client();
    const auto con = co_await hooks.on_connection_accepted(std::move(info), no_timing);
    (void)co_await testing::until_client_process_known(hooks, con);
    auto init = inner_init(con, "", 1);
    init.parent_session_id.reset();
    const auto sid = co_await hooks.on_session_started(std::move(init), no_timing);
    clock.advance_ms(10);
    TlsInfo tls;
    tls.handshake_duration_ms = c.duration_ms;
    tls.handshake_without_mitm_duration_ms = c.upstream_ms;
    tls.handshake_started_at_ms =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(session_start) + c.started_at);
    tls.handshake_completed_at_ms =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(session_start) + c.completed_at);
    co_await hooks.on_tls_handshake_complete(con, sid, std::move(tls));
    clock.advance_ms(10);
    SessionFinalInfo final_info;
    (void)co_await hooks.on_session_completed(sid, std::move(final_info), no_timing);
    co_return sid;
}

// A handshake that began before the session (the client leg of an intercepted connection, done
// before its requests) counts only with the upstream leg the session waited for; the stage never
// starts before the session nor outlasts its total.
TEST(SessionHooksHandler, ATlsStageLiesWithinItsSession) {
    const TlsStageCase cases[] = {
        {"within_the_session", 2, 9, 7, 5, 7, 3, 10},
        {"client_leg_before_with_upstream_leg", -500, 9, 509, 6, 6, 3, 9},
        {"client_leg_alone_before", -500, 9, 500, 0, 0, std::nullopt, std::nullopt},
        // The upstream leg ran beside the client's and was over when the session was accepted.
        {"upstream_leg_over_before_the_session", -500, 0, 506, 6, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HooksHarness harness(curl_process());
        const auto session_start = harness.clock.wall_now_ms();
        const auto sid =
            harness.run(session_with_tls_report(*harness.handler, harness.clock, c, session_start));
        const auto row = harness.sessions->row(sid);
        ASSERT_TRUE(row);
        const auto& timing = row->timing;
        EXPECT_EQ(timing.timestamp_accepted_ms, session_start);
        EXPECT_EQ(timing.tls_ms, c.tls_ms);
        EXPECT_LE(timing.tls_ms, timing.total_ms);
        const auto stamp = [session_start](std::optional<std::int64_t> offset) {
            return offset ? static_cast<std::uint64_t>(static_cast<std::int64_t>(session_start) + *offset)
                          : 0;
        };
        EXPECT_EQ(timing.timestamp_tls_handshake_start_ms, stamp(c.stage_start));
        EXPECT_EQ(timing.timestamp_tls_handshake_end_ms, stamp(c.stage_end));
    }
}

}  // namespace
}  // namespace kestrow::core
