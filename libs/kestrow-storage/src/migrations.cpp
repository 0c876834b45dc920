#include "kestrow/storage/migration.hpp"

#include <array>

#include "session_counts_migration.hpp"

namespace kestrow::storage {
namespace {

// The first schema: sessions (created before connections; the reference is resolved when
// rows are written), two tables that nothing uses any more, and the connections table.
constexpr std::string_view kInitUp = R"sql(
CREATE TABLE sessions (
    id TEXT PRIMARY KEY NOT NULL,
    connection_id TEXT NOT NULL,
    protocol TEXT NOT NULL,
    method TEXT NOT NULL,
    url TEXT NOT NULL,
    status_code INTEGER NOT NULL,
    status_message TEXT,
    request_body TEXT,
    request_headers TEXT NOT NULL,
    request_body_path TEXT,
    request_body_type TEXT NOT NULL,
    response_body TEXT,
    response_headers TEXT NOT NULL,
    response_body_type TEXT NOT NULL,
    response_body_path TEXT,
    response_set_cookies TEXT,
    client_ip TEXT,
    client_port TEXT,
    downstream_proxy_ip TEXT,
    downstream_proxy_port TEXT,
    process_id TEXT,
    process_name TEXT,
    user_agent TEXT,
    domain TEXT,
    server_ip TEXT,
    server_port TEXT,
    proxy_protocol TEXT DEFAULT 'http',
    is_bypass BOOLEAN NOT NULL DEFAULT 0,
    matched_rules TEXT NOT NULL DEFAULT '[]',
    timing_json TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    state TEXT NOT NULL DEFAULT 'completed',
    error BOOLEAN NOT NULL DEFAULT 0,
    error_msg TEXT,
    completed_at INTEGER,
    tls_info TEXT,
    parent_session_id TEXT,
    stream_id INTEGER,
    resource_type TEXT,
    is_pinned BOOLEAN NOT NULL DEFAULT 0,
    is_important BOOLEAN NOT NULL DEFAULT 0,
    note TEXT,
    colors TEXT,
    FOREIGN KEY (connection_id) REFERENCES connections(id)
);
CREATE INDEX idx_sessions_connection_id ON sessions(connection_id);
CREATE INDEX idx_sessions_domain ON sessions(domain);
CREATE INDEX idx_sessions_client_ip ON sessions(client_ip);
CREATE INDEX idx_sessions_process_name ON sessions(process_name);
CREATE INDEX idx_sessions_created_at ON sessions(created_at);
CREATE INDEX idx_sessions_status_code ON sessions(status_code);
CREATE INDEX idx_sessions_method ON sessions(method);
CREATE INDEX idx_sessions_state ON sessions(state);
CREATE INDEX idx_sessions_error ON sessions(error);
CREATE INDEX idx_sessions_is_pinned ON sessions(is_pinned);
CREATE INDEX idx_sessions_is_important ON sessions(is_important);
CREATE INDEX idx_sessions_note ON sessions(note);
CREATE INDEX idx_sessions_colors ON sessions(colors);

CREATE TABLE rules (
    id TEXT PRIMARY KEY NOT NULL,
    priority INTEGER NOT NULL,
    enabled BOOLEAN NOT NULL DEFAULT 1,
    protocol TEXT,
    domain TEXT,
    path TEXT,
    method TEXT,
    path_regex TEXT,
    action_type TEXT NOT NULL,
    action_data TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX idx_rules_priority ON rules(priority);
CREATE INDEX idx_rules_enabled ON rules(enabled);

CREATE TABLE connections (
    id TEXT PRIMARY KEY NOT NULL,
    client_addr TEXT NOT NULL,
    server_addr TEXT,
    protocol TEXT NOT NULL,
    state TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    closed_at INTEGER,
    client_process_info TEXT NOT NULL DEFAULT '{}',
    close_reason TEXT,
    close_reason_message TEXT
);
CREATE INDEX idx_connections_state ON connections(state);
CREATE INDEX idx_connections_created_at ON connections(created_at);
CREATE INDEX idx_connections_protocol ON connections(protocol);

CREATE TABLE forward_rules (
    id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
    scheme TEXT NOT NULL,
    host TEXT NOT NULL,
    port INTEGER,
    path_pattern TEXT NOT NULL,
    match_mode TEXT NOT NULL,
    target TEXT NOT NULL,
    target_type TEXT NOT NULL,
    target_content TEXT,
    enabled BOOLEAN NOT NULL DEFAULT 1,
    description TEXT,
    "order" INTEGER NOT NULL DEFAULT 0,
    response_headers TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX idx_forward_rules_enabled_order ON forward_rules(enabled, "order");
)sql";

constexpr std::string_view kInitDown = R"sql(
DROP TABLE IF EXISTS sessions;
DROP TABLE IF EXISTS rules;
DROP TABLE IF EXISTS connections;
DROP TABLE IF EXISTS forward_rules;
)sql";

constexpr std::string_view kResponseCancelledUp =
    "ALTER TABLE sessions ADD COLUMN response_cancelled BOOLEAN NOT NULL DEFAULT 0;\n";
constexpr std::string_view kResponseCancelledDown = "ALTER TABLE sessions DROP COLUMN response_cancelled;\n";

constexpr std::string_view kTruncatedFlagsUp =
    "ALTER TABLE sessions ADD COLUMN request_body_truncated BOOLEAN NOT NULL DEFAULT 0;\n"
    "ALTER TABLE sessions ADD COLUMN response_body_truncated BOOLEAN NOT NULL DEFAULT 0;\n";
constexpr std::string_view kTruncatedFlagsDown =
    "ALTER TABLE sessions DROP COLUMN request_body_truncated;\n"
    "ALTER TABLE sessions DROP COLUMN response_body_truncated;\n";

constexpr std::string_view kBodySizesUp =
    "ALTER TABLE sessions ADD COLUMN request_body_size BIGINT;\n"
    "ALTER TABLE sessions ADD COLUMN response_body_size BIGINT;\n";
constexpr std::string_view kBodySizesDown =
    "ALTER TABLE sessions DROP COLUMN request_body_size;\n"
    "ALTER TABLE sessions DROP COLUMN response_body_size;\n";

constexpr std::string_view kProcessIconUp = "ALTER TABLE sessions ADD COLUMN process_icon_path TEXT;\n";
constexpr std::string_view kProcessIconDown = "ALTER TABLE sessions DROP COLUMN process_icon_path;\n";

constexpr std::string_view kDnsSourceUp = "ALTER TABLE sessions ADD COLUMN dns_source TEXT;\n";
constexpr std::string_view kDnsSourceDown = "ALTER TABLE sessions DROP COLUMN dns_source;\n";

constexpr std::string_view kResponseSslUp =
    "ALTER TABLE sessions ADD COLUMN response_ssl_reason TEXT;\n"
    "ALTER TABLE sessions ADD COLUMN response_ssl_client_scope TEXT;\n";
constexpr std::string_view kResponseSslDown =
    "ALTER TABLE sessions DROP COLUMN response_ssl_client_scope;\n"
    "ALTER TABLE sessions DROP COLUMN response_ssl_reason;\n";

constexpr std::array<Migration, 8> kMigrations{{
    {"2025-12-05-034902-0000_init", kInitUp, kInitDown},
    {"2026-02-04-000001-add-response-cancelled", kResponseCancelledUp, kResponseCancelledDown},
    {"2026-02-07-000002-add-body-truncated-flags", kTruncatedFlagsUp, kTruncatedFlagsDown},
    {"2026-02-09-000003-add-body-size-columns", kBodySizesUp, kBodySizesDown},
    {"2026-02-27-000004-add-session-process-icon-path", kProcessIconUp, kProcessIconDown},
    {"2026-02-27-000005-add-session-dns-source", kDnsSourceUp, kDnsSourceDown},
    {"2026-02-28-000006-add-session-response-ssl", kResponseSslUp, kResponseSslDown},
    {"2026-12-16-000007-add-session-counts", detail::kSessionCountsUp, detail::kSessionCountsDown},
}};

}  // namespace

std::span<const Migration> embedded_migrations() {
    return kMigrations;
}

}  // namespace kestrow::storage
