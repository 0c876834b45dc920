#include "kestrow/storage/domain_repo.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kestrow/utils/base64.hpp"
#include "kestrow/utils/json_codec.hpp"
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
        c.created_at = 1'700'000'000'000;  // milliseconds; rows keep whole seconds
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
    c.client_process_info = core::ProcessInfo{.command = "curl", .pid = 42};
    c.close_reason = core::CloseReason::Error("boom");
    c.close_reason_message = "failed";
    c.state = core::ConnectionState::Completed;
    c.closed_at = 4'102'444'800'000;
    ASSERT_TRUE(connections_->save(c).has_value());
    const auto row = **SqliteConnectionRecordRepository(pool_).find_by_id("CON1");
    EXPECT_EQ(row.created_at, 1'700'000'000);
    EXPECT_EQ(row.closed_at, 4'102'444'800);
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

// A client process found after the rows of its connection were stored: the rows that name no process
// take it (and its icon where they have none), the counts the statistics read follow, and rows that
// name a process, or belong to another connection, keep theirs.
TEST_F(DomainRepo, ALateClientProcessIsNamedOnTheRowsThatHaveNone) {
    auto unnamed = session("SES1");
    auto iconed = session("SES2");
    iconed.process_icon_path = "/icons/own.png";
    auto named = session("SES3");
    named.process_id = "7";
    named.process_name = "wget";
    auto elsewhere = session("SES4", "CON2");
    for (const auto* s : {&unnamed, &iconed, &named, &elsewhere})
        store(*s);
    ASSERT_TRUE(connections_->save(connection("CON2")).has_value());

    core::ProcessInfo curl;
    curl.command = "curl";
    curl.pid = 4242;
    curl.icon_path = "/icons/curl.png";
    ASSERT_TRUE(sessions_->fill_client_process("CON1", curl).has_value());
    ASSERT_TRUE(connections_->fill_client_process("CON1", curl).has_value());

    struct Expected {
        const char* id;
        std::optional<std::string> process_id;
        std::optional<std::string> process_name;
        std::optional<std::string> icon;
    };
    for (const auto& [id, process_id, process_name, icon] :
         {Expected{"SES1", "4242", "curl", "/icons/curl.png"},
          Expected{"SES2", "4242", "curl", "/icons/own.png"}, Expected{"SES3", "7", "wget", std::nullopt},
          Expected{"SES4", std::nullopt, std::nullopt, std::nullopt}}) {
        const auto row = raw(id);
        EXPECT_EQ(row.process_id, process_id) << id;
        EXPECT_EQ(row.process_name, process_name) << id;
        EXPECT_EQ(row.process_icon_path, icon) << id;
    }
    EXPECT_EQ(*sessions_->get_process_stats(),
              (std::vector<core::StatItem>{{"curl", "curl", 2}, {"wget", "wget", 1}}));
    EXPECT_EQ((**connections_->find_by_id("CON1")).client_process_info, curl);
    EXPECT_FALSE((**connections_->find_by_id("CON2")).client_process_info);

    // A connection row that names a process keeps it.
    core::ProcessInfo other = curl;
    other.command = "other";
    ASSERT_TRUE(connections_->fill_client_process("CON1", other).has_value());
    EXPECT_EQ((**connections_->find_by_id("CON1")).client_process_info, curl);
}

// A stored row whose columns are then set by hand, as older versions or damage leave them.
struct StoredColumns {
    const char* name;
    const char* set;  // the SET clause of an UPDATE of the row
};

constexpr StoredColumns kStoredColumns[] = {
    {"as the store writes it", "note = note"},
    {"headers with spaces and out of order",
     R"(request_headers = '{"b": "1", "a":"2"}', response_headers = '{ "x" : "y" }')"},
    {"headers with escapes the writer does not use",
     R"(request_headers = '{"a":"\u00e9\/\u0041","b":"\u001F"}')"},
    {"headers with a key given twice", R"(request_headers = '{"a":"1","a":"2"}')"},
    {"headers that are no object", "request_headers = '[1,2]', response_headers = '\"text\"'"},
    {"headers that are no JSON", "request_headers = '{', response_headers = ''"},
    {"headers with invalid UTF-8", "request_headers = CAST(X'7B2261223A22FF227D' AS TEXT)"},
    {"headers with a control character escaped", R"(response_headers = '{"a":"\u0007\n"}')"},
    {"headers with a number value", R"(request_headers = '{"a":1}')"},
    {"timing with keys missing", R"(timing_json = '{"dns_ms":3}')"},
    {"timing with an extra key",
     R"(timing_json = '{"timestamp_accepted_ms":1,"timestamp_mitm_cert_ready_ms":2,"timestamp_upstream_connect_start_ms":3,"timestamp_upstream_connected_ms":4,"timestamp_tls_handshake_start_ms":5,"timestamp_tls_handshake_end_ms":6,"dns_ms":7,"tcp_ms":8,"tls_ms":9,"ttfb_ms":10,"download_ms":11,"total_ms":12,"extra":0}')"},
    {"timing as an array", "timing_json = '[1,2,3,4,5,6,7,8,9,10,11,12]'"},
    {"timing that is no JSON", "timing_json = '{'"},
    {"timing with a negative value",
     R"(timing_json = '{"timestamp_accepted_ms":-1,"timestamp_mitm_cert_ready_ms":2,"timestamp_upstream_connect_start_ms":3,"timestamp_upstream_connected_ms":4,"timestamp_tls_handshake_start_ms":5,"timestamp_tls_handshake_end_ms":6,"dns_ms":7,"tcp_ms":8,"tls_ms":9,"ttfb_ms":10,"download_ms":11,"total_ms":12}')"},
    {"TLS facts that are no JSON", "tls_info = 'x'"},
    {"TLS facts as null", "tls_info = 'null'"},
    {"TLS facts without the optional keys",
     R"(tls_info = '{"handshake_duration_ms":4,"handshake_without_mitm_duration_ms":0}')"},
    {"TLS leg without its certificate list",
     R"(tls_info = '{"sni":"a.test","alpn":null,"handshake_duration_ms":4,"handshake_started_at_ms":null,"handshake_completed_at_ms":null,"handshake_without_mitm_duration_ms":0,"client":{"version":"TLSv1_3","cipher":null,"alpn":null},"server":null}')"},
    {"matched rules that are no JSON", "matched_rules = 'nope'"},
    {"matched rule without its name",
     R"(matched_rules = '[{"rule_id":"r1","matched_conditions":["host"],"action_type":"forward"}]')"},
    {"matched rule with an escaped non-ASCII name",
     R"(matched_rules = '[{"rule_id":"r1","rule_name":"R\u00e9","matched_conditions":[],"action_type":"delay"}]')"},
    {"cookies NULL", "response_set_cookies = NULL"},
    {"cookies with spaces", R"(response_set_cookies = '["a=1", "b=2"]')"},
    {"cookies that are no list", R"(response_set_cookies = '{"a":1}')"},
    {"inline bodies that are no base64", "request_body = '***', response_body = ''"},
    {"unknown state, no domain, no proxy protocol", "state = 'weird', domain = NULL, proxy_protocol = NULL"},
    {"unicode and quotes in plain columns",
     "note = 'caf\xC3\xA9 \"quoted\" \\ back', colors = 'red', process_name = '\xE6\x97\xA5\xE6\x9C\xAC'"},
    {"invalid UTF-8 in a plain column", "note = CAST(X'61FF62' AS TEXT), user_agent = CAST(X'C0' AS TEXT)"},
    {"large sizes and times",
     "request_body_size = 9223372036854775807, created_at = -5, completed_at = 4102444800"},
};

// The session list's reply text is written straight from the rows; these tests hold it to the bytes
// of the general path (every row read into its summary, the page built as a JSON value and dumped),
// over rows written by the store and rows whose columns hold older or damaged content.
class SessionListText : public DomainRepo {
  protected:
    void SetUp() override {
        DomainRepo::SetUp();
        ASSERT_TRUE(connections_->save(connection("CON1")).has_value());
    }

    // A session with every list field filled; `n` varies the values.
    static core::Session full_session(const std::string& id, std::size_t n) {
        core::Session s;
        s.id = id;
        s.connection_id = "CON1";
        s.protocol = "https";
        s.method = n % 2 == 0 ? "GET" : "POST";
        s.url = "https://api.example.test/" + id + "/?q=\xC3\xA9";
        s.domain = "api.example.test:443";
        s.status_code = n % 3 == 0 ? 404 : 200;
        s.status_message = "OK \"fine\"";
        s.request_headers = {{"Host", "api.example.test"}, {"X-Note", "\xE2\x9C\x93 tab\there"}, {"a", ""}};
        s.response_headers = {{"content-type", "application/json"}, {"set-cookie", "k=v"}};
        s.request_body = BodyStorage::memory({'a', 0, 0xff, '"'});
        s.request_body_size = 4;
        s.response_body =
            BodyStorage::memory(std::vector<std::uint8_t>(300 + n, static_cast<std::uint8_t>(n)));
        s.response_body_size = 300 + n;
        s.response_set_cookies = {"k=v; Path=/", "\xE2\x9C\x93"};
        s.client_ip = "127.0.0.1";
        s.client_port = "50000";
        s.server_ip = "93.184.216.34";
        s.server_port = "443";
        s.proxy_protocol = "https";
        s.process_id = "42";
        s.process_name = "Browser";
        s.user_agent = "agent/1.0";
        s.dns_source = "system_resolver";
        s.resource_type = "json";
        s.response_ssl_reason = n % 4 == 0 ? std::optional<std::string>("root_ca_not_trusted") : std::nullopt;
        s.tls_info =
            core::TlsInfo{.sni = "api.example.test",
                          .alpn = "h2",
                          .handshake_duration_ms = 12,
                          .handshake_started_at_ms = 1'700'000'000'002 + n,
                          .client = core::TlsConnectionInfo{.version = "TLSv1_3", .alpn = "h2"},
                          .server = core::TlsConnectionInfo{
                              .version = "TLSv1_2", .cipher = "ECDHE", .peer_certificates = {"pem"}}};
        s.timing =
            metrics::Timing{.timestamp_accepted_ms = 1'700'000'000'000 + n, .dns_ms = 1, .total_ms = 30};
        s.matched_rules = {rules::MatchedRule{.rule_id = "r" + std::to_string(n),
                                              .rule_name = "Rule \xC3\xA9",
                                              .matched_conditions = {"host", "path"},
                                              .action_type = "forward"}};
        s.created_at = 1'700'000'000'000 + n * 1000;
        s.completed_at = s.created_at + 30;
        s.state = n % 5 == 0 ? core::SessionState::ResponseReceiving : core::SessionState::Completed;
        s.error_msg = n % 5 == 0 ? std::optional<std::string>("upstream \"reset\"") : std::nullopt;
        return s;
    }

    // The reply as the general path writes it.
    std::string general_text(const std::optional<core::SessionFilter>& filter) const {
        auto page = sessions_->list_sessions(filter);
        EXPECT_TRUE(page.has_value());
        return page ? utils::dump_compact(utils::to_json_value(*page)) : std::string();
    }

    void set_columns(const std::string& id, const char* set) {
        auto db = pool_->get();
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(
            (*db)->execute_batch(fmt::format("UPDATE sessions SET {} WHERE id = '{}'", set, id)).has_value());
    }
};

TEST_F(SessionListText, EachRowIsWrittenAsTheGeneralPathWritesIt) {
    for (std::size_t n = 0; n < std::size(kStoredColumns); ++n) {
        const auto id = fmt::format("SES{:02}", n);
        ASSERT_TRUE(sessions_->save(full_session(id, n)).has_value());
        set_columns(id, kStoredColumns[n].set);
    }
    for (std::size_t n = 0; n < std::size(kStoredColumns); ++n) {
        SCOPED_TRACE(kStoredColumns[n].name);
        const core::SessionFilter only_this{.domain = fmt::format("/SES{:02}/", n)};
        const auto text = sessions_->list_sessions_json(only_this);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, general_text(only_this));
        EXPECT_NE(text->find(fmt::format("\"id\":\"SES{:02}\"", n)), std::string::npos);
    }
}

TEST_F(SessionListText, PagesAndFiltersAreWrittenAsTheGeneralPathWritesThem) {
    for (std::size_t n = 0; n < 12; ++n)
        ASSERT_TRUE(sessions_->save(full_session(fmt::format("SES{:02}", n), n)).has_value());
    core::Session bare;
    bare.id = "BARE";
    bare.connection_id = "CON1";
    bare.created_at = 1'600'000'000'000;
    ASSERT_TRUE(sessions_->save(bare).has_value());
    ASSERT_TRUE(sessions_->update_session_info("SES03", core::SessionUpdate{.is_pinned = true, .note = "n"}));
    ASSERT_TRUE(sessions_->update_session_info("SES04", core::SessionUpdate{.is_important = true}));
    set_columns("SES05", "request_headers = '{', matched_rules = 'nope', tls_info = 'x'");

    const std::optional<core::SessionFilter> kFilters[] = {
        std::nullopt,
        core::SessionFilter{},
        core::SessionFilter{.page = 1, .page_size = 5},
        core::SessionFilter{.page = 3, .page_size = 5},
        core::SessionFilter{.page = 1000, .page_size = 5},
        core::SessionFilter{.sort_by = "status_code", .sort_order = "asc"},
        core::SessionFilter{.method = "POST"},
        core::SessionFilter{.status_code = 404},
        core::SessionFilter{.domain = "example"},
        core::SessionFilter{.is_pinned = true},
        core::SessionFilter{.is_important = false},
        core::SessionFilter{.time_range = core::TimeRange{.start = 1'700'000'003, .end = 1'700'000'008}},
    };
    for (const auto& filter : kFilters) {
        SCOPED_TRACE(filter ? utils::to_json_text(*filter) : std::string("no filter"));
        const auto text = sessions_->list_sessions_json(filter);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, general_text(filter));
    }
}

}  // namespace
}  // namespace kestrow::storage
