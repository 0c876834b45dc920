#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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

// A connection with one plain HTTP session that completes (or not), driven step by step.
struct Exchange {
    std::string connection_id;
    std::string session_id;
};

awaitable<Exchange> open_exchange(SessionHooksHandler& hooks, std::uint16_t port = 40000) {
    Exchange exchange;
    const metrics::Timing no_timing;
    ConnectionInfo info{tcp::endpoint(make_address("::1"), port), "TCP", "HTTP/1.1"};
    exchange.connection_id = co_await hooks.on_connection_accepted(std::move(info), no_timing);
    SessionInit init;
    init.connection_id = exchange.connection_id;
    init.protocol = "HTTP/1.1";
    init.method = "GET";
    init.url = "http://plain.test/x";
    init.server_addr = "plain.test:80";
    exchange.session_id = co_await hooks.on_session_started(std::move(init), no_timing);
    co_return exchange;
}

awaitable<Session> complete(SessionHooksHandler& hooks, std::string session_id) {
    const metrics::Timing no_timing;
    SessionFinalInfo info;
    auto result = co_await hooks.on_session_completed(session_id, std::move(info), no_timing);
    co_return result;
}

TEST(SessionHooksLifecycle, AcceptedConnectionRecordAndEvent) {
    HooksHarness harness;
    const auto exchange = harness.run(open_exchange(*harness.handler));
    const auto events = harness.drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], R"({"type":"ConnectionAccepted","data":{"connection_id":")" +
                             exchange.connection_id +
                             R"(","client_addr":"[::1]:40000","protocol":"TCP","proxy_protocol":"HTTP/1.1",)"
                             R"("timestamp":1700000000000,"client_process_info":null}})");
    const auto record = harness.run(harness.handler->store()->get_connection(exchange.connection_id));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->created_at, 1'700'000'000'000u);
    EXPECT_EQ(record->client_addr, "[::1]:40000");
    const auto session = record->sessions.at(exchange.session_id);
    EXPECT_EQ(session.client_ip, "::1");
    EXPECT_EQ(session.client_port, "40000");
    EXPECT_EQ(session.domain, "plain.test:80");
    EXPECT_TRUE(session.timing_collector);
}

TEST(SessionHooksLifecycle, ForeignKeyRepairWhenTheAcceptSaveFailed) {
    HooksHarness harness;
    harness.connections->fail_next(utils::HttpError::DatabaseError("database is locked"));
    const HooksLogCapture log;
    const auto exchange = harness.run(open_exchange(*harness.handler));
    EXPECT_FALSE(harness.connections->row(exchange.connection_id));
    harness.run(complete(*harness.handler, exchange.session_id));

    EXPECT_EQ(log.count("Failed to persist connection " + exchange.connection_id +
                        ": Database error: database is locked"),
              1u);
    EXPECT_EQ(log.count("hit missing connection FK, recreating connection " + exchange.connection_id), 1u);
    // The connection's record is still held: the row put in place is the connection's own.
    const auto rebuilt = harness.connections->row(exchange.connection_id);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->client_addr, tcp::endpoint(make_address("::1"), 40000));
    EXPECT_EQ(rebuilt->protocol, "TCP");
    EXPECT_EQ(rebuilt->state, ConnectionState::Active);
    EXPECT_TRUE(harness.sessions->row(exchange.session_id));
    EXPECT_EQ(harness.sessions->saves().size(), 2u);
    // Saved, so the close does not save it again.
    harness.run(harness.handler->on_connection_closed(exchange.connection_id, CloseReason::Normal()));
    EXPECT_EQ(harness.sessions->saves().size(), 2u);
}

TEST(SessionHooksLifecycle, FailedCompletionSaveIsRetriedAtClose) {
    HooksHarness harness;
    harness.sessions->fail_next(utils::HttpError::DatabaseError("disk I/O error"));
    const HooksLogCapture log;
    const auto exchange = harness.run(open_exchange(*harness.handler));
    harness.run(complete(*harness.handler, exchange.session_id));
    EXPECT_FALSE(harness.sessions->row(exchange.session_id));
    EXPECT_EQ(
        log.count("Failed to persist session " + exchange.session_id + ": Database error: disk I/O error"),
        1u);
    const auto held = harness.run(harness.handler->store()->get_session(exchange.session_id));
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->persisted);

    harness.run(harness.handler->on_connection_closed(exchange.connection_id, CloseReason::Normal()));
    EXPECT_EQ(log.count("[Persist] Persisting session " + exchange.session_id +
                        " | method=Some(\"GET\") url=Some(\"http://plain.test/x\")"),
              1u);
    const auto row = harness.sessions->row(exchange.session_id);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->completed_at);
    EXPECT_EQ(harness.sessions->saves().size(), 2u);
}

// Keeps the harness's context running (and so the background saves' waits) for `duration`.
awaitable<void> keep_running(std::chrono::milliseconds duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST(SessionHooksLifecycle, SlowCompletionSaveIsNotReportedAsLost) {
    HooksHarness harness;
    harness.persistence->save_limit = std::chrono::milliseconds(20);
    const HooksLogCapture log;
    const auto exchange = harness.run(open_exchange(*harness.handler));
    // The database holds the completion's save long past the wait, and the connection closes meanwhile.
    harness.sessions->delay_next(std::chrono::milliseconds(300));
    // Named awaitables: g++ 12 destroys temporaries of a co_await expression twice.
    auto completing = complete(*harness.handler, exchange.session_id);
    auto closing = harness.handler->on_connection_closed(exchange.connection_id, CloseReason::Normal());
    harness.run([](awaitable<Session> first, awaitable<void> second) -> awaitable<void> {
        co_await std::move(first);
        co_await std::move(second);
    }(std::move(completing), std::move(closing)));
    harness.run(keep_running(std::chrono::milliseconds(600)));
    EXPECT_TRUE(harness.sessions->row(exchange.session_id));
    EXPECT_EQ(log.count("is not stored"), 0u) << log.text();
    EXPECT_EQ(log.count("Failed to persist"), 0u) << log.text();
}

TEST(SessionHooksLifecycle, FailedConnectionRowSavesAreRetried) {
    HooksHarness harness;
    harness.persistence->retry_pause = std::chrono::milliseconds(10);
    const HooksLogCapture log;
    // The accept's save and the close's first save both fail.
    harness.connections->fail_next(utils::HttpError::DatabaseError("database is locked"));
    const auto exchange = harness.run(open_exchange(*harness.handler));
    harness.run(complete(*harness.handler, exchange.session_id));
    harness.connections->fail_next(utils::HttpError::DatabaseError("database is locked"));
    harness.run(harness.handler->on_connection_closed(exchange.connection_id, CloseReason::Normal()));
    harness.run(keep_running(std::chrono::milliseconds(200)));
    const auto row = harness.connections->row(exchange.connection_id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->protocol, "TCP");
    EXPECT_EQ(row->state, ConnectionState::Completed);
    EXPECT_TRUE(row->close_reason.has_value());
    EXPECT_EQ(log.count("is not stored"), 0u) << log.text();
}

TEST(SessionHooksLifecycle, ConnectionRowThatNeverSavesIsReportedLostOnce) {
    HooksHarness harness;
    harness.persistence->retry_pause = std::chrono::milliseconds(5);
    const HooksLogCapture log;
    const auto exchange = harness.run(open_exchange(*harness.handler));
    for (int i = 0; i < SessionPersistence::kConnectionSaveAttempts; ++i)
        harness.connections->fail_next(utils::HttpError::DatabaseError("disk I/O error"));
    harness.run(harness.handler->on_connection_closed(exchange.connection_id, CloseReason::Normal()));
    harness.run(keep_running(std::chrono::milliseconds(200)));
    EXPECT_EQ(log.count("Connection " + exchange.connection_id + " is not stored"), 1u) << log.text();
}

TEST(SessionHooksLifecycle, SessionOnAnUnknownConnection) {
    HooksHarness harness;
    const auto result = harness.run([](SessionHooksHandler& hooks) -> awaitable<Session> {
        SessionInit init;
        init.connection_id = "CONMISSING";
        init.protocol = "HTTP/1.1";
        const metrics::Timing none;
        const auto id = co_await hooks.on_session_started(std::move(init), none);
        SessionFinalInfo info;
        auto completed = co_await hooks.on_session_completed(id, std::move(info), none);
        co_return completed;
    }(*harness.handler));
    const auto events = harness.drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find(R"("type":"SessionStarted")"), std::string::npos);
    EXPECT_EQ(result.id.substr(0, 3), "SES");
    EXPECT_EQ(result.connection_id, "");
    EXPECT_EQ(result.state, SessionState::Started);
    EXPECT_TRUE(harness.sessions->saves().empty());
    EXPECT_EQ(harness.metrics->total_connections.load(), 0u);
}

TEST(SessionHooksLifecycle, CloseWithErrorMarksSessionsAndSavesTheUnsaved) {
    HooksHarness harness;
    const HooksLogCapture log;
    const auto [connection_id, first, second, third] =
        harness.run([](SessionHooksHandler& hooks)
                        -> awaitable<std::tuple<std::string, std::string, std::string, std::string>> {
            const auto exchange = co_await open_exchange(hooks);
            SessionInit init;
            init.connection_id = exchange.connection_id;
            init.protocol = "HTTP/1.1";
            auto second_init = init;
            const metrics::Timing none;
            const auto second_id = co_await hooks.on_session_started(std::move(second_init), none);
            const auto third_id = co_await hooks.on_session_started(std::move(init), none);
            const std::string eof = "handshake eof";
            co_await hooks.on_tls_handshake_failed(third_id, eof);
            co_await complete(hooks, exchange.session_id);
            auto boom = CloseReason::Error("boom");
            co_await hooks.on_connection_closed(exchange.connection_id, std::move(boom));
            co_return std::tuple{exchange.connection_id, exchange.session_id, second_id, third_id};
        }(*harness.handler));

    EXPECT_EQ(log.count("Persisting connection " + connection_id + " with 3 sessions"), 1u);
    EXPECT_EQ(log.count("[Persist] About to persist 3 sessions for connection " + connection_id), 1u);
    EXPECT_EQ(log.count("[Persist] Skipping session " + first + " - already persisted"), 1u);
    EXPECT_EQ(log.count("[Persist] Persisting session "), 2u);
    const auto events = harness.drain();
    EXPECT_EQ(
        events.back(),
        R"({"type":"ConnectionClosed","data":{"connection_id":")" + connection_id +
            R"(","reason":{"Error":"boom"},"reason_message":"Error: boom","timestamp":1700000000000}})");
    EXPECT_EQ(harness.sessions->row(second)->error_msg, "boom");
    EXPECT_EQ(harness.sessions->row(third)->error_msg, "handshake eof");
    EXPECT_FALSE(harness.sessions->row(first)->error);
    const auto connection = harness.connections->row(connection_id);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->close_reason_message, "Error: boom");
}

TEST(SessionHooksLifecycle, CloseOfAnUnknownConnection) {
    HooksHarness harness;
    const HooksLogCapture log;
    harness.run(harness.handler->on_connection_closed("CONGONE", CloseReason::Timeout()));
    const auto events = harness.drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], R"({"type":"ConnectionClosed","data":{"connection_id":"CONGONE","reason":"Timeout",)"
                         R"("reason_message":"Timeout","timestamp":1700000000000}})");
    EXPECT_EQ(log.count("warning No aggregated data found for connection CONGONE"), 1u);
    EXPECT_TRUE(harness.connections->saves().empty());
}

TEST(SessionHooksLifecycle, DisabledPersistenceSavesNothingButPublishes) {
    HooksHarness harness(std::nullopt, false);
    const auto exchange = harness.run(open_exchange(*harness.handler));
    harness.run(complete(*harness.handler, exchange.session_id));
    harness.run(harness.handler->on_connection_closed(exchange.connection_id, CloseReason::Normal()));
    EXPECT_TRUE(harness.sessions->saves().empty());
    EXPECT_EQ(harness.drain().size(), 4u);
}

TEST(SessionHooksLifecycle, TakeOverAgainAfterTheTunnelConnectionClosed) {
    HooksHarness harness;
    harness.run([](SessionHooksHandler& hooks) -> awaitable<void> {
        const auto exchange = co_await open_exchange(hooks);
        SessionInit child;
        child.connection_id = exchange.connection_id;
        child.protocol = "HTTPS";
        child.parent_session_id = exchange.session_id;
        const metrics::Timing none;
        auto first_child = child;
        const auto first_id = co_await hooks.on_session_started(std::move(first_child), none);
        EXPECT_EQ(first_id, exchange.session_id);
        auto second_child = child;
        const auto second_id = co_await hooks.on_session_started(std::move(second_child), none);
        EXPECT_NE(second_id, exchange.session_id);
        auto normal = CloseReason::Normal();
        co_await hooks.on_connection_closed(exchange.connection_id, std::move(normal));
        auto later = child;
        const auto later_id = co_await hooks.on_session_started(std::move(later), none);
        EXPECT_EQ(later_id, exchange.session_id);
        // Without a parent the set is untouched.
        SessionInit plain;
        plain.connection_id = exchange.connection_id;
        plain.protocol = "HTTP/1.1";
        const auto plain_id = co_await hooks.on_session_started(std::move(plain), none);
        EXPECT_NE(plain_id, exchange.session_id);
        EXPECT_FALSE(co_await hooks.store()->is_merged_parent(plain_id));
    }(*harness.handler));
}

TEST(SessionHooksStages, EdgeCases) {
    HooksHarness harness;
    const auto exchange = harness.run(open_exchange(*harness.handler));
    harness.drain();
    const auto& id = exchange.session_id;
    harness.run([](SessionHooksHandler& hooks, std::string sid) -> awaitable<void> {
        const std::string unknown = "SESUNKNOWN";
        const std::optional<DnsResult> no_dns;
        co_await hooks.on_response_timing(unknown, 1, 2);
        co_await hooks.on_upstream_timing(unknown, 1, 2, no_dns);
        std::string alpn = "h2";
        co_await hooks.on_alpn_negotiated_change(sid, std::move(alpn));
        std::vector<rules::MatchedRule> rules{rules::MatchedRule{"a", std::nullopt, {}, "delay"}};
        co_await hooks.on_rules_matched(sid, std::move(rules));
        std::vector<rules::MatchedRule> none;
        co_await hooks.on_rules_matched(sid, std::move(none));
        const std::optional<DnsResult> first =
            DnsResult{"plain.test", "10.0.0.1", 4, DnsSource::SystemResolver};
        co_await hooks.on_upstream_timing(sid, 4, 6, first);
        co_await hooks.on_upstream_timing(sid, 4, 6, no_dns);
        const std::optional<DnsResult> second = DnsResult{"plain.test", "10.0.0.2", 5, DnsSource::Rule};
        co_await hooks.on_upstream_timing(sid, 4, 6, second);
    }(*harness.handler, id));
    const auto events = harness.drain();
    // Only the upstream-timing calls publish (TcpConnected), the unknown session's included.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0],
              R"({"type":"TcpConnected","data":{"session_id":"SESUNKNOWN","connect_duration_ms":2,)"
              R"("dns_ms":1,"timestamp":1700000000000}})");
    const auto session = harness.run(harness.handler->store()->get_session(id));
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->tls);
    TlsInfo only_alpn;
    only_alpn.alpn = "h2";
    EXPECT_EQ(*session->tls, only_alpn);
    EXPECT_TRUE(session->matched_rules.empty());
    EXPECT_EQ(session->dns->ip, "10.0.0.2");
    EXPECT_EQ(session->timing_collector->dns.duration_ms, 4u);
    EXPECT_EQ(session->timing_collector->tcp.duration_ms, 6u);
}

}  // namespace
}  // namespace kestrow::core
