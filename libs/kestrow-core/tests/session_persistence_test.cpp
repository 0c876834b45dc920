#include <gtest/gtest.h>

#include <string>

#include "hooks_test_support.hpp"
#include "kestrow/core/layer/hooks/session_persistence.hpp"

namespace kestrow::core {
namespace {

using testing::FakeConnectionRepository;
using testing::FakeSessionRepository;
using testing::HooksLogCapture;
using testing::run_task;

SessionData bare_session() {
    SessionData data;
    data.session_id = "SES1";
    data.connection_id = "CON1";
    data.protocol = "HTTP/1.1";
    data.created_at = 1'700'000'000'123;
    return data;
}

TEST(BuildSessionFromData, WithoutRequestOrResponse) {
    auto data = bare_session();
    data.method = "  ";
    const auto session = build_session_from_data(data);
    EXPECT_EQ(session.id, "SES1");
    EXPECT_EQ(session.method, "");
    EXPECT_EQ(session.url, "");
    EXPECT_EQ(session.status_code, 0);
    EXPECT_TRUE(session.request_body.is_none());
    EXPECT_TRUE(session.response_body.is_none());
    EXPECT_TRUE(session.request_headers.empty());
    EXPECT_TRUE(session.response_headers.empty());
    EXPECT_FALSE(session.request_body_size);
    EXPECT_FALSE(session.response_body_size);
    EXPECT_FALSE(session.request_body_truncated);
    EXPECT_FALSE(session.resource_type);
    EXPECT_FALSE(session.response_ssl_reason);
    EXPECT_FALSE(session.response_ssl_client_scope);
    EXPECT_EQ(session.state, SessionState::Completed);
    EXPECT_EQ(session.timing, metrics::Timing{});
}

TEST(BuildSessionFromData, FallsBackToTheRequestAndResponse) {
    auto data = bare_session();
    data.method = " \t";
    data.request = RequestInfo{};
    data.request->method = "GET";
    data.request->url = "http://a.test/";
    data.request->body = std::vector<std::uint8_t>{};
    data.request->body_storage = "memory";
    data.response = ResponseInfo{};
    data.response->status_code = 204;
    data.response->body_storage = "/cache/x_1.body";
    data.response->body_type = "json";
    data.response->ssl = ResponseSslInfo{false, SslInterceptReason::RootCaNotTrusted, std::nullopt,
                                         std::nullopt, SslClientScope::Lan};
    data.server_addr = "[::1]:8443";
    data.downstream_proxy_addr = "proxy.test";
    data.dns = DnsResult{"a.test", "1.2.3.4", 1, DnsSource::GlobalConfig};
    const auto session = build_session_from_data(data);
    EXPECT_EQ(session.method, "GET");
    EXPECT_EQ(session.url, "http://a.test/");
    EXPECT_EQ(session.status_code, 204);
    EXPECT_TRUE(session.request_body.is_none());
    EXPECT_EQ(session.response_body, BodyStorage::file("/cache/x_1.body"));
    EXPECT_EQ(session.resource_type, "json");
    EXPECT_EQ(session.response_ssl_reason, "root_ca_not_trusted");
    EXPECT_EQ(session.response_ssl_client_scope, "lan");
    EXPECT_EQ(session.server_ip, "[::1]");
    EXPECT_EQ(session.server_port, "8443");
    EXPECT_EQ(session.downstream_proxy_ip, "proxy.test");
    EXPECT_FALSE(session.downstream_proxy_port);
    EXPECT_EQ(session.dns_source, "global_config");
}

TEST(BodyStorageConversions, Table) {
    using Bytes = std::optional<std::vector<std::uint8_t>>;
    const struct {
        const char* name;
        Bytes body;
        std::optional<std::string> storage;
        BodyStorage expected;
    } rows[] = {
        {"bytes win over text", Bytes({1, 2}), "/x.body", BodyStorage::memory({1, 2})},
        {"empty bytes, memory", Bytes(std::vector<std::uint8_t>{}), "memory", BodyStorage::none()},
        {"empty bytes, path", Bytes(std::vector<std::uint8_t>{}), "/c/a.body",
         BodyStorage::file("/c/a.body")},
        {"no text", std::nullopt, std::nullopt, BodyStorage::none()},
        {"streaming", std::nullopt, "streaming", BodyStorage::none()},
        {"none", std::nullopt, "none", BodyStorage::none()},
        {"file", std::nullopt, "file", BodyStorage::none()},
        {"case matters", std::nullopt, "Memory", BodyStorage::file("Memory")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(body_storage_from_info(row.body, row.storage), row.expected) << row.name;
    }
    EXPECT_EQ(body_storage_to_info(BodyStorage::memory({1})), "memory");
    EXPECT_EQ(body_storage_to_info(BodyStorage::file("/c/a.body")), "/c/a.body");
    EXPECT_EQ(body_storage_to_info(BodyStorage::none()), "none");
    EXPECT_EQ(dns_source_to_storage_value(DnsSource::Rule), "rule");
}

// The record keeps milliseconds, like the live connection events; the store cuts its rows to seconds.
TEST(ConnectionRows, TimesStayInMilliseconds) {
    auto data = ConnectionData::create("CON1", "[::1]:4000", "TCP", "TLS", 1'700'000'000'123, std::nullopt);
    data.closed_at = 1'700'000'005'999;
    data.close_reason = CloseReason::Error("boom");
    data.close_reason_message = "Error: boom";
    const auto row = build_connection_from_connection_data(data);
    EXPECT_EQ(row.created_at, 1'700'000'000'123);
    EXPECT_EQ(row.closed_at, 1'700'000'005'999);
    EXPECT_EQ(row.state, ConnectionState::Completed);
    EXPECT_EQ(row.client_addr.port(), 4000);
    EXPECT_EQ(row.close_reason, CloseReason::Error("boom"));
    EXPECT_EQ(row.close_reason_message, "Error: boom");

    data.client_addr = "not an address";
    EXPECT_EQ(build_connection_from_connection_data(data).client_addr.address().to_string(), "0.0.0.0");
}

TEST(ConnectionRows, FallbackFromSession) {
    auto data = bare_session();
    data.client_ip = "::1";  // IPv6 text without brackets does not parse
    data.client_port = "4000";
    data.server_addr = "example.test:443";
    data.process_id = "12x";
    data.process_name = "curl";
    data.completed_at = 1'700'000'009'500;
    const auto row = build_connection_from_session_data(data);
    EXPECT_EQ(row.id, "CON1");
    EXPECT_EQ(row.client_addr.address().to_string(), "0.0.0.0");
    EXPECT_EQ(row.client_addr.port(), 0);
    EXPECT_FALSE(row.server_addr);
    EXPECT_EQ(row.state, ConnectionState::Completed);
    EXPECT_EQ(row.created_at, 1'700'000'000'123);
    EXPECT_EQ(row.closed_at, 1'700'000'009'500);
    ASSERT_TRUE(row.client_process_info);
    EXPECT_EQ(row.client_process_info->pid, 0u);
    EXPECT_EQ(row.client_process_info->name, "curl");
    EXPECT_EQ(row.client_process_info->command, "");

    data.client_ip = "10.0.0.2";
    data.server_addr = "10.0.0.3:80";
    data.process_name.reset();
    const auto parsed = build_connection_from_session_data(data);
    EXPECT_EQ(parsed.client_addr.address().to_string(), "10.0.0.2");
    ASSERT_TRUE(parsed.server_addr);
    EXPECT_EQ(parsed.server_addr->port(), 80);
    EXPECT_FALSE(parsed.client_process_info);
}

TEST(ForeignKeyError, OnlyDatabaseErrorsWithTheText) {
    EXPECT_TRUE(is_session_connection_fk_error(
        utils::HttpError::DatabaseError("Failed to save session: FOREIGN KEY constraint failed")));
    EXPECT_FALSE(is_session_connection_fk_error(utils::HttpError::DatabaseError("disk I/O error")));
    EXPECT_FALSE(is_session_connection_fk_error(utils::HttpError::Internal("FOREIGN KEY constraint failed")));
}

class PersistSessionTest : public ::testing::Test {
  protected:
    std::shared_ptr<FakeConnectionRepository> connections_ = std::make_shared<FakeConnectionRepository>();
    std::shared_ptr<FakeSessionRepository> sessions_ =
        std::make_shared<FakeSessionRepository>(connections_.get());
    SessionPersistence persistence_{sessions_, connections_};
    Session session_ = build_session_from_data(bare_session());
    Connection fallback_ = build_connection_from_session_data(bare_session());
};

TEST_F(PersistSessionTest, RepairsAMissingConnectionRowOnce) {
    const HooksLogCapture log;
    EXPECT_TRUE(persistence_.persist_session(session_, fallback_, "SES1"));
    EXPECT_EQ(
        log.count("warning Session SES1 hit missing connection FK, recreating connection CON1 and retrying"),
        1u);
    EXPECT_EQ(connections_->saves().size(), 1u);
    EXPECT_EQ(sessions_->saves().size(), 2u);
    EXPECT_TRUE(sessions_->row("SES1"));
}

TEST_F(PersistSessionTest, OtherErrorsAreNotRepaired) {
    sessions_->fail_next(utils::HttpError::DatabaseError("disk I/O error"));
    const auto result = persistence_.persist_session(session_, fallback_, "SES1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "disk I/O error");
    EXPECT_TRUE(connections_->saves().empty());
    EXPECT_EQ(sessions_->saves().size(), 1u);
}

TEST_F(PersistSessionTest, AFailedRepairReturnsTheConnectionError) {
    connections_->fail_next(utils::HttpError::DatabaseError("read-only"));
    const auto result = persistence_.persist_session(session_, fallback_, "SES1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "read-only");
    EXPECT_EQ(sessions_->saves().size(), 1u);
}

TEST_F(PersistSessionTest, TimedOutSaveIsReportedAndLeftRunning) {
    boost::asio::io_context io;
    persistence_.save_limit = std::chrono::milliseconds(20);
    connections_->save(fallback_);
    sessions_->delay_next(std::chrono::milliseconds(300));
    const HooksLogCapture log;
    EXPECT_FALSE(run_task(io, persistence_.save_session(session_, fallback_)));
    EXPECT_EQ(log.count("warning Persist session SES1 timed out after 5s"), 1u);
}

TEST(QueueSession, TheCompletionPathWaitsForRoomWhileTheStoreIsBehind) {
    boost::asio::io_context io;
    auto connections = std::make_shared<FakeConnectionRepository>();
    auto sessions = std::make_shared<FakeSessionRepository>(connections.get());
    // A queue bound below one row: a second row waits until the first is written.
    SessionPersistence persistence(sessions, connections, true, 1);
    Connection fallback;
    fallback.id = "CON1";
    fallback.protocol = "HTTP/1.1";
    ASSERT_TRUE(connections->save(fallback));
    sessions->hold_saves();

    Session first;
    first.id = "SES1";
    first.connection_id = "CON1";
    auto queued_first = persistence.queue_session(first, fallback, SessionPersistence::Wait::UntilKnown);
    run_task(io, std::move(queued_first.admitted));  // taken in at once

    Session second = first;
    second.id = "SES2";
    auto queued_second = persistence.queue_session(second, fallback, SessionPersistence::Wait::UntilKnown);
    bool admitted = false;
    boost::asio::co_spawn(io, std::move(queued_second.admitted),
                          [&](std::exception_ptr) { admitted = true; });
    io.poll();
    EXPECT_FALSE(admitted);  // held back while the store cannot write

    sessions->release_saves();
    EXPECT_TRUE(run_task(io, std::move(queued_first.saved)));
    EXPECT_TRUE(run_task(io, std::move(queued_second.saved)));
    EXPECT_TRUE(admitted);
    EXPECT_TRUE(sessions->row("SES1").has_value());
    EXPECT_TRUE(sessions->row("SES2").has_value());
}

TEST(BroadcastEvent, WithoutSenderOrSubscriberIsDropped) {
    auto repositories = std::make_shared<FakeConnectionRepository>();
    const SessionPersistence quiet(std::make_shared<FakeSessionRepository>(), repositories);
    quiet.broadcast_event(SessionEvent{events::DataTransferred{"S", 1, 2, 3}});

    SessionEventSender sender(4);
    const auto loud = SessionPersistence(std::make_shared<FakeSessionRepository>(), repositories)
                          .with_event_broadcaster(sender);
    loud.broadcast_event(SessionEvent{events::DataTransferred{"S", 1, 2, 3}});
    auto receiver = sender.subscribe();
    loud.broadcast_event(SessionEvent{events::DataTransferred{"S", 4, 5, 6}});
    const auto got = receiver.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(
        utils::to_json_text(**got),
        R"({"type":"DataTransferred","data":{"session_id":"S","bytes_sent":4,"bytes_received":5,"timestamp":6}})");
    EXPECT_FALSE(receiver.try_recv());
}

}  // namespace
}  // namespace kestrow::core
