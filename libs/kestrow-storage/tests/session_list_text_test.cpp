// The session list's reply text is written straight from the rows; these tests hold it to the bytes of
// the general path (every row read into its summary, the page built as a JSON value and dumped),
// over rows written by the store and rows whose columns hold older or damaged content.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrow/storage/domain_repo.hpp"
#include "kestrow/utils/json_codec.hpp"
#include "test_dir.hpp"

namespace kestrow::storage {
namespace {

using core::BodyStorage;
using testing::TempDir;
namespace ip = boost::asio::ip;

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

class SessionListText : public ::testing::Test {
  protected:
    void SetUp() override {
        auto pool = init_db_pool_with_config(dir_ / "db/kestrow.db", DbPoolSettings{.pool_max_size = 4});
        ASSERT_TRUE(pool.has_value()) << pool.error();
        pool_ = *pool;
        sessions_ = std::make_unique<SqliteSessionRepository>(pool_, dir_ / "body_cache");
        connections_ = std::make_unique<SqliteConnectionRepository>(pool_);
        core::Connection connection;
        connection.id = "CON1";
        connection.client_addr = ip::tcp::endpoint(ip::make_address("127.0.0.1"), 50000);
        connection.protocol = "https";
        connection.created_at = 1'700'000'000;
        ASSERT_TRUE(connections_->save(connection).has_value());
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
        auto connection = pool_->get();
        ASSERT_TRUE(connection.has_value());
        ASSERT_TRUE((*connection)
                        ->execute_batch(fmt::format("UPDATE sessions SET {} WHERE id = '{}'", set, id))
                        .has_value());
    }

    TempDir dir_;
    std::shared_ptr<DbPool> pool_;
    std::unique_ptr<SqliteSessionRepository> sessions_;
    std::unique_ptr<SqliteConnectionRepository> connections_;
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
