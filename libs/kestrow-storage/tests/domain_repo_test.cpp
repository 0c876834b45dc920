#include "kestrow/storage/domain_repo.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kestrow/utils/base64.hpp"
#include "test_dir.hpp"

namespace kestrow::storage {
namespace {

using core::BodyStorage;
using testing::TempDir;
using utils::HttpError;
namespace ip = boost::asio::ip;

class DomainRepo : public ::testing::Test {
  protected:
    void SetUp() override {
        auto pool = init_db_pool_with_config(dir_ / "db/kestrow.db", DbPoolSettings{.pool_max_size = 4});
        ASSERT_TRUE(pool.has_value()) << pool.error();
        pool_ = *pool;
        sessions_ = std::make_unique<SqliteSessionRepository>(pool_, dir_ / "body_cache");
        connections_ = std::make_unique<SqliteConnectionRepository>(pool_);
    }

    static core::Connection connection(const std::string& id) {
        core::Connection c;
        c.id = id;
        c.client_addr = ip::tcp::endpoint(ip::make_address("127.0.0.1"), 50000);
        c.protocol = "http";
        c.created_at = 1'700'000'000;
        return c;
    }

    static core::Session session(const std::string& id, const std::string& connection_id = "CON1") {
        core::Session s;
        s.id = id;
        s.connection_id = connection_id;
        s.protocol = "http";
        s.method = "GET";
        s.url = "http://example.test/" + id;
        s.status_code = 200;
        s.created_at = 1'700'000'000'123;
        s.state = core::SessionState::Completed;
        return s;
    }

    void store(const core::Session& s) {
        ASSERT_TRUE(connections_->save(connection(s.connection_id)).has_value());
        auto saved = sessions_->save(s);
        ASSERT_TRUE(saved.has_value()) << saved.error().to_string();
    }

    SessionRecord raw(const std::string& id) { return **sessions_->records().find_by_id(id); }

    TempDir dir_;
    std::shared_ptr<DbPool> pool_;
    std::unique_ptr<SqliteSessionRepository> sessions_;
    std::unique_ptr<SqliteConnectionRepository> connections_;
};

TEST_F(DomainRepo, FullSessionRoundTrip) {
    auto s = session("SES1");
    s.status_message = "OK";
    s.domain = "example.test";
    s.request_headers = {{"Host", "example.test"}, {"Accept", "*/*"}};
    s.response_headers = {{"content-type", "text/html"}};
    s.request_body = BodyStorage::memory({'h', 'i'});
    s.request_body_size = 2;
    s.response_set_cookies = {"a=1", "b=2"};
    s.client_ip = "127.0.0.1";
    s.client_port = "50000";
    s.proxy_protocol = "http";
    s.dns_source = "rule";
    s.tls_info = core::TlsInfo{.sni = "example.test", .alpn = "h2", .handshake_duration_ms = 12};
    s.matched_rules = {rules::MatchedRule{"r1", "Rule one", {"domain"}, "delay_request"}};
    s.timing.total_ms = 42;
    s.timing.dns_ms = 3;
    s.completed_at = 1'700'000'001'999;
    s.stream_id = 5;
    s.state = core::SessionState::TlsEstablished;
    s.response_ssl_reason = "unknown";
    store(s);

    EXPECT_EQ(raw("SES1").state, "tls_established");
    EXPECT_EQ(raw("SES1").created_at, 1'700'000'000);
    EXPECT_EQ(raw("SES1").updated_at, 1'700'000'000);
    auto found = sessions_->find_by_id("SES1");
    ASSERT_TRUE(found.has_value() && found->has_value());
    auto expected = s;
    expected.created_at = 1'700'000'000'000;  // the milliseconds below the second are lost
    expected.completed_at = 1'700'000'001'000;
    EXPECT_EQ(**found, expected);
    EXPECT_FALSE(sessions_->find_by_id("SES-none")->has_value());
}

TEST_F(DomainRepo, InlineUpTo65535BytesAndFilesFrom65536) {
    auto small = session("SMALL");
    small.request_body = BodyStorage::memory(std::vector<std::uint8_t>(65535, 'a'));
    auto large = session("LARGE");
    large.request_body = BodyStorage::memory(std::vector<std::uint8_t>(65536, 'b'));
    auto empty = session("EMPTY");
    empty.response_body = BodyStorage::memory({});
    for (const auto& s : {small, large, empty})
        store(s);

    const auto small_row = raw("SMALL");
    EXPECT_EQ(small_row.request_body_type, "memory");
    EXPECT_FALSE(small_row.request_body_path.has_value());
    EXPECT_EQ(small_row.request_body->size(), 87380u);

    const auto large_row = raw("LARGE");
    EXPECT_EQ(large_row.request_body_type, "file");
    EXPECT_FALSE(large_row.request_body.has_value());
    ASSERT_TRUE(large_row.request_body_path.has_value());
    EXPECT_EQ(large_row.request_body_path->find('/'), std::string::npos);  // a bare name
    EXPECT_TRUE(std::filesystem::exists(dir_ / "body_cache" / *large_row.request_body_path));

    auto body = sessions_->get_session_body("LARGE", core::BodyType::Request);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, std::vector<std::uint8_t>(65536, 'b'));
    auto back = **sessions_->find_by_id("LARGE");
    ASSERT_NE(back.request_body.as_file(), nullptr);
    EXPECT_EQ(back.request_body.as_file()->path,
              (dir_ / "body_cache" / *large_row.request_body_path).string());

    const auto empty_row = raw("EMPTY");
    EXPECT_EQ(empty_row.response_body_type, "memory");
    EXPECT_EQ(empty_row.response_body, "");
    EXPECT_EQ((**sessions_->find_by_id("EMPTY")).response_body, BodyStorage::memory({}));
    EXPECT_EQ((**sessions_->find_by_id("SMALL")).response_body, BodyStorage::none());
}

TEST_F(DomainRepo, CaptureFilesAreStoredByNameAndOutsideFilesAreCopiedIn) {
    ASSERT_TRUE(std::filesystem::exists(dir_ / "body_cache"));
    const auto inside = dir_ / "body_cache" / "capture_1.body";
    std::ofstream(inside) << "captured";
    const auto outside = dir_ / "elsewhere.bin";
    std::ofstream(outside) << "outside bytes";
    auto s = session("SES1");
    s.request_body = BodyStorage::file(inside.string());
    s.response_body = BodyStorage::file(outside.string());
    store(s);
    const auto row = raw("SES1");
    EXPECT_EQ(row.request_body_path, "capture_1.body");
    ASSERT_TRUE(row.response_body_path.has_value());
    EXPECT_NE(*row.response_body_path, outside.string());
    EXPECT_EQ(row.response_body_path->find('/'), std::string::npos);
    auto response = sessions_->get_session_body("SES1", core::BodyType::Response);
    EXPECT_EQ(std::string(response->begin(), response->end()), "outside bytes");
    auto request = sessions_->get_session_body("SES1", core::BodyType::Request);
    EXPECT_EQ(std::string(request->begin(), request->end()), "captured");
}

TEST_F(DomainRepo, UnreadableColumnsFallBackButBadHeadersFailFind) {
    store(session("SES1"));
    auto connection = pool_->get();
    ASSERT_TRUE((*connection)
                    ->execute_batch("UPDATE sessions SET request_headers = '[1,2]', state = 'weird', "
                                    "matched_rules = 'nope', timing_json = '{', tls_info = 'x', "
                                    "response_set_cookies = NULL WHERE id = 'SES1'")
                    .has_value());
    auto found = sessions_->find_by_id("SES1");
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind(), HttpError::Kind::Internal);
    EXPECT_EQ(found.error().message().rfind("Failed to parse headers: ", 0), 0u);
    EXPECT_FALSE(sessions_->find_by_connection_id("CON1").has_value());

    auto listed = sessions_->list_sessions(std::nullopt);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->sessions.size(), 1u);
    const auto& summary = listed->sessions[0];
    EXPECT_TRUE(summary.request.headers.empty());
    EXPECT_EQ(summary.state, core::SessionState::Completed);
    EXPECT_TRUE(summary.matched_rules.empty());
    EXPECT_EQ(summary.timing, metrics::Timing{});
    EXPECT_FALSE(summary.tls_info.has_value());

    ASSERT_TRUE((*connection)
                    ->execute_batch("UPDATE sessions SET request_headers = '{}' WHERE id = 'SES1'")
                    .has_value());
    auto fixed = sessions_->find_by_id("SES1");
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ((*fixed)->state, core::SessionState::Completed);
    EXPECT_TRUE((*fixed)->response_set_cookies.empty());
}

TEST_F(DomainRepo, SummaryCarriesTheListFields) {
    auto s = session("SES1");
    s.request_body = BodyStorage::memory({'x', 'y'});
    s.response_body = BodyStorage::memory(std::vector<std::uint8_t>(70000, 'z'));
    s.response_set_cookies = {"c=1"};
    s.client_ip = "192.168.1.5";
    s.response_ssl_reason = "root_ca_not_trusted";
    s.response_ssl_client_scope = "lan";
    s.domain = "example.test";
    store(s);
    ASSERT_TRUE(sessions_->update_session_info("SES1", core::SessionUpdate{.is_pinned = true, .note = "n"})
                    .has_value());
    auto listed = sessions_->list_sessions(core::SessionFilter{.page = 1, .page_size = 10});
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->total, 1u);
    EXPECT_EQ(listed->page_size, 10u);
    const auto& summary = listed->sessions.at(0);
    EXPECT_EQ(summary.created_at, 1'700'000'000'000u);
    EXPECT_EQ(summary.proxy_protocol, "http");  // the column default
    EXPECT_TRUE(summary.is_pinned);
    EXPECT_EQ(summary.note, "n");
    EXPECT_EQ(summary.request.body, (std::vector<std::uint8_t>{'x', 'y'}));
    EXPECT_EQ(summary.request.body_type, "memory");
    EXPECT_FALSE(summary.response.body.has_value());
    EXPECT_EQ(summary.response.body_type, "file");
    EXPECT_TRUE(summary.response.body_storage.has_value());
    EXPECT_EQ(summary.response.set_cookies, (std::vector<std::string>{"c=1"}));
    EXPECT_EQ(summary.response.is_streaming, false);
    ASSERT_TRUE(summary.response.ssl.has_value());
    EXPECT_TRUE(summary.response.ssl->encrypted);
    EXPECT_EQ(summary.response.ssl->reason, core::SslInterceptReason::RootCaNotTrusted);
    EXPECT_EQ(summary.response.ssl->domain, "example.test");
    EXPECT_EQ(summary.response.ssl->client_ip, "192.168.1.5");
    EXPECT_EQ(summary.response.ssl->client_scope, core::SslClientScope::Lan);
}

TEST_F(DomainRepo, TheSslRecordOfATunnelNamesItsHostWithoutThePort) {
    // A tunnel's session keeps its "host:port" target as its domain; the live record of why it was
    // not decrypted names the host alone, and so does the record read back.
    struct Case {
        const char* domain;
        const char* ssl_domain;
    };
    const Case cases[] = {{"example.test:443", "example.test"},
                          {"127.0.0.1:8443", "127.0.0.1"},
                          {"[::1]:443", "::1"},
                          {"example.test", "example.test"},
                          {"::1", "::1"}};
    int n = 0;
    for (const auto& c : cases) {
        const auto id = "SES" + std::to_string(++n);
        auto s = session(id);
        s.response_ssl_reason = "domain_not_enabled";
        s.domain = c.domain;
        store(s);
        auto listed = sessions_->list_sessions(core::SessionFilter{.page = 1, .page_size = 10});
        ASSERT_TRUE(listed.has_value());
        for (const auto& summary : listed->sessions) {
            if (summary.id != id)
                continue;
            ASSERT_TRUE(summary.response.ssl.has_value()) << c.domain;
            EXPECT_EQ(summary.response.ssl->domain, c.ssl_domain) << c.domain;
        }
    }
}

TEST_F(DomainRepo, ForeignKeyFailureThenRepair) {
    auto saved = sessions_->save(session("SES1", "CON-late"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().to_string().find("FOREIGN KEY constraint failed"), std::string::npos);
    ASSERT_TRUE(connections_->save(connection("CON-late")).has_value());
    EXPECT_TRUE(sessions_->save(session("SES1", "CON-late")).has_value());
}

TEST_F(DomainRepo, BatchSaveGivesEachSessionItsOwnOutcome) {
    ASSERT_TRUE(connections_->save(connection("CON1")).has_value());
    std::vector<core::Session> batch{session("SES1"), session("SES2", "CON-missing"), session("SES3")};
    batch[2].status_code = 404;
    const auto outcomes = sessions_->save_all(batch);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[0].has_value());
    ASSERT_FALSE(outcomes[1].has_value()) << "a missing connection row fails only its own session";
    EXPECT_NE(outcomes[1].error().to_string().find("FOREIGN KEY constraint failed"), std::string::npos);
    EXPECT_TRUE(outcomes[2].has_value());
    EXPECT_TRUE(sessions_->find_by_id("SES1")->has_value());
    EXPECT_FALSE(sessions_->find_by_id("SES2")->has_value());
    ASSERT_TRUE(sessions_->find_by_id("SES3")->has_value());
    EXPECT_EQ((*sessions_->find_by_id("SES3"))->status_code, 404);
    EXPECT_TRUE(sessions_->save_all({}).empty());
}

TEST_F(DomainRepo, SecondSaveKeepsMarks) {
    store(session("SES1"));
    ASSERT_TRUE(
        sessions_->update_session_info("SES1", core::SessionUpdate{.is_important = true, .colors = "red"})
            .has_value());
    auto changed = session("SES1");
    changed.status_code = 500;
    ASSERT_TRUE(sessions_->update(changed).has_value());
    auto listed = sessions_->list_sessions(std::nullopt);
    ASSERT_EQ(listed->sessions.size(), 1u);
    EXPECT_TRUE(listed->sessions[0].is_important);
    EXPECT_EQ(listed->sessions[0].colors, "red");
    EXPECT_EQ(listed->sessions[0].status_code, 500);
    EXPECT_EQ(*sessions_->delete_unsaved(), 0u);
    ASSERT_TRUE(sessions_->clear().has_value());
    EXPECT_EQ(sessions_->list_sessions(std::nullopt)->total, 0u);
}

TEST_F(DomainRepo, ConnectionRoundTripAndTexts) {
    auto c = connection("CON1");
    c.client_addr = ip::tcp::endpoint(ip::make_address("::1"), 50000);
    c.server_addr = ip::tcp::endpoint(ip::make_address("10.0.0.2"), 443);
    c.client_process_info = platform::ProcessInfo{.command = "curl", .pid = 42};
    c.close_reason = core::CloseReason::Error("boom");
    c.close_reason_message = "failed";
    c.state = core::ConnectionState::Completed;
    c.closed_at = 4'102'444'800;
    ASSERT_TRUE(connections_->save(c).has_value());
    const auto row = **SqliteConnectionRecordRepository(pool_).find_by_id("CON1");
    EXPECT_EQ(row.client_addr, "[::1]:50000");
    EXPECT_EQ(row.server_addr, "10.0.0.2:443");
    EXPECT_EQ(row.state, "completed");
    EXPECT_EQ(row.close_reason, R"({"Error":"boom"})");
    auto back = connections_->find_by_id("CON1");
    ASSERT_TRUE(back.has_value() && back->has_value());
    EXPECT_EQ(**back, c);

    ASSERT_TRUE(connections_->close("CON1", core::CloseReason::Timeout(), std::nullopt).has_value());
    EXPECT_EQ((**SqliteConnectionRecordRepository(pool_).find_by_id("CON1")).close_reason, "\"Timeout\"");
    EXPECT_EQ((**connections_->find_by_id("CON1")).close_reason, core::CloseReason::Timeout());

    auto plain = connection("CON2");
    ASSERT_TRUE(connections_->save(plain).has_value());
    EXPECT_EQ((**SqliteConnectionRecordRepository(pool_).find_by_id("CON2")).client_process_info, "null");
    EXPECT_EQ(**connections_->find_by_id("CON2"), plain);
    EXPECT_EQ(connections_->list_active()->size(), 1u);
    ASSERT_TRUE(connections_->update_server_addr("CON2", ip::tcp::endpoint(ip::make_address("::2"), 8080))
                    .has_value());
    EXPECT_EQ((**SqliteConnectionRecordRepository(pool_).find_by_id("CON2")).server_addr, "[::2]:8080");
    ASSERT_TRUE(connections_->update_state("CON2", core::ConnectionState::Completed).has_value());
    EXPECT_TRUE(connections_->list_active()->empty());
    EXPECT_EQ(connections_->list_all()->size(), 2u);
    EXPECT_EQ(*connections_->delete_if_orphaned({}), 2u);
}

TEST_F(DomainRepo, UnreadableConnectionRows) {
    auto connection_db = pool_->get();
    ASSERT_TRUE(
        (*connection_db)
            ->execute_batch("INSERT INTO connections (id, client_addr, protocol, state, created_at, "
                            "client_process_info) VALUES ('A', '1.2.3.4:5', 'http', 'odd', 1, 'garbage');"
                            "INSERT INTO connections (id, client_addr, protocol, state, created_at) "
                            "VALUES ('B', 'not an address', 'http', 'active', 2);")
            .has_value());
    auto a = connections_->find_by_id("A");
    ASSERT_TRUE(a.has_value() && a->has_value());
    EXPECT_EQ((*a)->state, core::ConnectionState::Active);
    EXPECT_FALSE((*a)->client_process_info.has_value());
    auto b = connections_->find_by_id("B");
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().message().rfind("Invalid client addr: ", 0), 0u);
    EXPECT_FALSE(connections_->list_all().has_value());
}

TEST_F(DomainRepo, StatisticsAreConverted) {
    auto s = session("SES1");
    s.domain = "a.test";
    s.dns_source = "rule";
    s.process_name = "curl";
    s.client_ip = "10.1.1.1";
    s.matched_rules = {rules::MatchedRule{"r", "", {}, "x"}};
    store(s);
    EXPECT_EQ(*sessions_->get_domain_stats(), (std::vector<core::StatItem>{{"a.test", "a.test", 1}}));
    EXPECT_EQ(*sessions_->get_process_stats(), (std::vector<core::StatItem>{{"curl", "curl", 1}}));
    EXPECT_EQ(*sessions_->get_dns_source_stats(), (std::vector<core::StatItem>{{"rule", "rule", 1}}));
    EXPECT_EQ(*sessions_->get_device_stats(), (std::vector<core::StatItem>{{"10.1.1.1", "10.1.1.1", 1}}));
    EXPECT_EQ(*sessions_->get_matched_rule_stats(), (std::vector<core::StatItem>{{"r", "r", 1}}));
    EXPECT_EQ(*sessions_->list_all_connection_ids(), (std::vector<std::string>{"CON1"}));
    EXPECT_EQ(*sessions_->list_unsaved_connection_ids(), (std::vector<std::string>{"CON1"}));
    EXPECT_EQ(*sessions_->cleanup_orphaned_body_files(3600), 0u);
    EXPECT_TRUE(sessions_->cleanup_on_shutdown().has_value());
}

}  // namespace
}  // namespace kestrow::storage
