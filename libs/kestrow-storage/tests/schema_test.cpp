#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kestrow/storage/pool.hpp"
#include "kestrow/storage/schema.hpp"
#include "kestrow/utils/log.hpp"
#include "test_dir.hpp"

namespace kestrow::storage {
namespace {

using testing::TempDir;

std::vector<std::string> column_names(SqliteConnection& connection, const std::string& table) {
    auto stmt = connection.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->bind(1, table).has_value());
    std::vector<std::string> names;
    while (*stmt->step())
        names.push_back(stmt->text(0));
    return names;
}

std::string schema_dump(SqliteConnection& connection) {
    auto stmt = connection.prepare(
        "SELECT type || ' ' || name || ': ' || IFNULL(sql, '') FROM sqlite_master "
        "ORDER BY type, name");
    std::string dump;
    while (*stmt->step())
        dump += stmt->text(0) + "\n";
    return dump;
}

std::int64_t scalar(SqliteConnection& connection, const std::string& sql) {
    auto stmt = connection.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    EXPECT_TRUE(*stmt->step());
    return stmt->int64(0);
}

const std::vector<std::string> kSessionColumns = {"id",
                                                  "connection_id",
                                                  "protocol",
                                                  "method",
                                                  "url",
                                                  "status_code",
                                                  "status_message",
                                                  "request_body",
                                                  "request_headers",
                                                  "request_body_path",
                                                  "request_body_type",
                                                  "response_body",
                                                  "response_headers",
                                                  "response_body_type",
                                                  "response_body_path",
                                                  "response_set_cookies",
                                                  "client_ip",
                                                  "client_port",
                                                  "downstream_proxy_ip",
                                                  "downstream_proxy_port",
                                                  "process_id",
                                                  "process_name",
                                                  "user_agent",
                                                  "domain",
                                                  "server_ip",
                                                  "server_port",
                                                  "proxy_protocol",
                                                  "is_bypass",
                                                  "matched_rules",
                                                  "timing_json",
                                                  "created_at",
                                                  "updated_at",
                                                  "state",
                                                  "error",
                                                  "error_msg",
                                                  "completed_at",
                                                  "tls_info",
                                                  "parent_session_id",
                                                  "stream_id",
                                                  "resource_type",
                                                  "is_pinned",
                                                  "is_important",
                                                  "note",
                                                  "colors",
                                                  "response_cancelled",
                                                  "request_body_truncated",
                                                  "response_body_truncated",
                                                  "request_body_size",
                                                  "response_body_size",
                                                  "process_icon_path",
                                                  "dns_source",
                                                  "response_ssl_reason",
                                                  "response_ssl_client_scope"};

TEST(Schema, FreshStartCreatesTheWholeSchemaPrivately) {
    TempDir dir;
    const auto db_path = dir / "nested/db/kestrow.db";
    auto pool =
        init_db_pool_with_config(db_path, DbPoolSettings{.pool_max_size = 2, .connection_timeout_secs = 5});
    ASSERT_TRUE(pool.has_value()) << pool.error();
    auto connection = (*pool)->get();
    ASSERT_TRUE(connection.has_value());

    EXPECT_EQ(column_names(**connection, "sessions"), kSessionColumns);
    EXPECT_EQ(column_names(**connection, "connections"),
              (std::vector<std::string>{"id", "client_addr", "server_addr", "protocol", "state", "created_at",
                                        "closed_at", "client_process_info", "close_reason",
                                        "close_reason_message"}));
    EXPECT_EQ(column_names(**connection, "rules").size(), 12u);
    EXPECT_EQ(column_names(**connection, "forward_rules").size(), 15u);

    std::set<std::string> indexes;
    auto stmt =
        (*connection)->prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    while (*stmt->step())
        indexes.insert(stmt->text(0));
    const std::set<std::string> expected = {"idx_sessions_connection_id",
                                            "idx_sessions_domain",
                                            "idx_sessions_client_ip",
                                            "idx_sessions_process_name",
                                            "idx_sessions_created_at",
                                            "idx_sessions_status_code",
                                            "idx_sessions_method",
                                            "idx_sessions_state",
                                            "idx_sessions_error",
                                            "idx_sessions_is_pinned",
                                            "idx_sessions_is_important",
                                            "idx_sessions_note",
                                            "idx_sessions_colors",
                                            "idx_rules_priority",
                                            "idx_rules_enabled",
                                            "idx_connections_state",
                                            "idx_connections_created_at",
                                            "idx_connections_protocol",
                                            "idx_forward_rules_enabled_order",
                                            "idx_sessions_matched_rules_listed"};
    EXPECT_EQ(indexes, expected);
    EXPECT_EQ(indexes.size(), 20u);

    auto fk =
        (*connection)->prepare("SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list('sessions')");
    ASSERT_TRUE(*fk->step());
    EXPECT_EQ(fk->text(0), "connections");
    EXPECT_EQ(fk->text(1), "connection_id");
    EXPECT_EQ(fk->text(2), "id");
    EXPECT_FALSE(*fk->step());

    EXPECT_EQ(scalar(**connection, "SELECT COUNT(*) FROM __kestrow_schema_migrations"), 8);

    struct stat file_stat {};
    ASSERT_EQ(::stat(db_path.c_str(), &file_stat), 0);
    EXPECT_EQ(file_stat.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(db_path.parent_path().c_str(), &file_stat), 0);
    EXPECT_EQ(file_stat.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "nested").c_str(), &file_stat), 0);
    EXPECT_EQ(file_stat.st_mode & 0777, 0700u);
}

// Start-up reports the migrations first, then where the database lives and how it is pooled.
TEST(Schema, LogsTheMigrationsBeforeTheInitializedLine) {
    TempDir dir;
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    utils::set_logger(std::make_shared<spdlog::logger>("kestrow", sink));
    const auto db_path = dir / "kestrow.db";
    auto pool =
        init_db_pool_with_config(db_path, DbPoolSettings{.pool_max_size = 3, .connection_timeout_secs = 7});
    utils::set_logger(nullptr);
    ASSERT_TRUE(pool.has_value()) << pool.error();
    const auto lines = sink->last_formatted();
    std::string text;
    for (const auto& line : lines)
        text += line;
    const auto migrations = text.find("Database migrations completed");
    const auto initialized =
        text.find(fmt::format("Database initialized at: {} (pool_size: 3, timeout: 7s)", db_path.string()));
    ASSERT_NE(migrations, std::string::npos) << text;
    ASSERT_NE(initialized, std::string::npos) << text;
    EXPECT_LT(migrations, initialized);
}

TEST(Schema, RestartChangesNothing) {
    TempDir dir;
    const auto db_path = dir / "kestrow.db";
    std::string before;
    {
        auto pool = init_db_pool_with_config(db_path, DbPoolSettings{.pool_max_size = 1});
        ASSERT_TRUE(pool.has_value());
        before = schema_dump(**(*pool)->get());
    }
    auto pool = init_db_pool_with_config(db_path, DbPoolSettings{.pool_max_size = 1});
    ASSERT_TRUE(pool.has_value());
    auto connection = (*pool)->get();
    EXPECT_EQ(schema_dump(**connection), before);
    auto again = run_pending_migrations(**connection);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->empty());
}

TEST(Schema, OlderDatabaseIsUpgradedInPlaceKeepingItsRows) {
    TempDir dir;
    const auto db_path = dir / "kestrow.db";
    {
        auto connection = SqliteConnection::open(db_path.string());
        ASSERT_TRUE(connection.has_value());
        auto applied = run_pending_migrations(*connection, embedded_migrations().first(3));
        ASSERT_TRUE(applied.has_value()) << applied.error();
        EXPECT_EQ(applied->size(), 3u);
        ASSERT_TRUE(
            connection
                ->execute_batch(
                    "INSERT INTO connections (id, client_addr, protocol, state, created_at) "
                    "VALUES ('CON1', '127.0.0.1:5000', 'http', 'active', 100);"
                    "INSERT INTO sessions (id, connection_id, protocol, method, url, status_code, "
                    "request_headers, request_body_type, response_headers, response_body_type, "
                    "timing_json, created_at, updated_at, response_cancelled, request_body_truncated) "
                    "VALUES ('SES1', 'CON1', 'http', 'GET', 'http://a/', 200, '{}', 'none', '{}', "
                    "'none', '{}', 100, 100, 1, 1);")
                .has_value());
    }
    auto pool = init_db_pool_with_config(db_path, DbPoolSettings{.pool_max_size = 1});
    ASSERT_TRUE(pool.has_value()) << pool.error();
    auto connection = (*pool)->get();
    EXPECT_EQ(column_names(**connection, "sessions"), kSessionColumns);
    EXPECT_EQ(scalar(**connection, "SELECT COUNT(*) FROM __kestrow_schema_migrations"), 8);
    auto row = (*connection)
                   ->prepare(
                       "SELECT url, response_cancelled, request_body_truncated, request_body_size, "
                       "response_body_size, process_icon_path, dns_source, response_ssl_reason, "
                       "response_ssl_client_scope FROM sessions WHERE id = 'SES1'");
    ASSERT_TRUE(*row->step());
    EXPECT_EQ(row->text(0), "http://a/");
    EXPECT_EQ(row->int64(1), 1);
    EXPECT_EQ(row->int64(2), 1);
    for (int column = 3; column <= 8; ++column)
        EXPECT_TRUE(row->is_null(column)) << column;
}

TEST(Schema, FailingMigrationRollsBackItselfAndKeepsEarlierOnes) {
    TempDir dir;
    auto connection = SqliteConnection::open((dir / "x.db").string());
    ASSERT_TRUE(connection.has_value());
    const Migration broken[] = {
        {"2030-01-01-000001-good", "CREATE TABLE good (id INTEGER);", ""},
        {"2030-01-01-000002-bad", "CREATE TABLE half (id INTEGER); THIS IS NOT SQL;", ""},
    };
    auto result = run_pending_migrations(*connection, broken);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("syntax error"), std::string::npos) << result.error();
    EXPECT_EQ(scalar(*connection, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'good'"), 1);
    EXPECT_EQ(scalar(*connection, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'half'"), 0);
    EXPECT_EQ(scalar(*connection, "SELECT COUNT(*) FROM __kestrow_schema_migrations"), 1);
}

TEST(Schema, RevertScriptsUndoEveryMigration) {
    TempDir dir;
    auto connection = SqliteConnection::open((dir / "x.db").string());
    ASSERT_TRUE(run_pending_migrations(*connection).has_value());
    const auto migrations = embedded_migrations();
    for (auto it = migrations.rbegin(); it != migrations.rend(); ++it) {
        ASSERT_TRUE(connection->execute_batch(it->down).has_value()) << it->name;
        if (it + 1 != migrations.rend()) {
            EXPECT_EQ(column_names(*connection, "sessions").size() > 0, true);
        }
    }
    EXPECT_EQ(scalar(*connection,
                     "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                     "('sessions','connections','rules','forward_rules')"),
              0);
}

TEST(Schema, MigrationVersionsAreDistinctDigits) {
    std::set<std::string> versions;
    for (const auto& migration : embedded_migrations())
        versions.insert(migration_version(migration.name));
    EXPECT_EQ(versions.size(), 8u);
    EXPECT_EQ(migration_version("2026-02-04-000001-add-response-cancelled"), "20260204000001");
}

TEST(Pool, EveryConnectionRunsThePerConnectionStatements) {
    TempDir dir;
    auto pool = init_db_pool_with_config(dir / "kestrow.db", DbPoolSettings{.pool_max_size = 3});
    ASSERT_TRUE(pool.has_value());
    std::vector<PooledConnection> held;
    for (int i = 0; i < 3; ++i) {
        auto connection = (*pool)->get();
        ASSERT_TRUE(connection.has_value());
        auto mode = (*connection)->prepare("PRAGMA journal_mode");
        ASSERT_TRUE(*mode->step());
        EXPECT_EQ(mode->text(0), "wal");
        EXPECT_EQ(scalar(**connection, "PRAGMA foreign_keys"), 1);
        EXPECT_EQ(scalar(**connection, "PRAGMA busy_timeout"), 5000);
        EXPECT_EQ(scalar(**connection, "PRAGMA synchronous"), 1);  // NORMAL
        EXPECT_EQ(scalar(**connection, "PRAGMA journal_size_limit"), 67108864);
        held.push_back(std::move(*connection));
    }
}

TEST(Pool, WaitsForAFreeConnectionAndTimesOut) {
    TempDir dir;
    auto pool = DbPool::open(dir / "x.db", 1, std::chrono::milliseconds(50));
    ASSERT_TRUE(pool.has_value());
    {
        auto first = (*pool)->get();
        ASSERT_TRUE(first.has_value());
        auto second = (*pool)->get();
        ASSERT_FALSE(second.has_value());
        EXPECT_NE(second.error().find("timed out"), std::string::npos);
    }
    // Returned on scope exit: available again.
    EXPECT_TRUE((*pool)->get().has_value());
    // Move-assigning over a held connection gives the old one back.
    auto held = (*pool)->get();
    ASSERT_TRUE(held.has_value());
    auto other_pool = DbPool::open(dir / "y.db", 1, std::chrono::milliseconds(50));
    ASSERT_TRUE(other_pool.has_value());
    *held = std::move(*(*other_pool)->get());
    EXPECT_TRUE((*pool)->get().has_value());
}

TEST(Pool, ConnectionsAreSharedAcrossThreads) {
    TempDir dir;
    auto pool = init_db_pool_with_config(dir / "x.db", DbPoolSettings{.pool_max_size = 2});
    ASSERT_TRUE(pool.has_value());
    ASSERT_TRUE((**(*pool)->get()).execute_batch("CREATE TABLE t (v INTEGER)").has_value());
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                auto connection = (*pool)->get();
                ASSERT_TRUE(connection.has_value());
                ASSERT_TRUE((*connection)->execute_batch("INSERT INTO t VALUES (1)").has_value());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(scalar(**(*pool)->get(), "SELECT COUNT(*) FROM t"), 120);
}

TEST(Pool, BadSettingsAndPathsFail) {
    TempDir dir;
    EXPECT_FALSE(init_db_pool_with_config(dir / "a.db", DbPoolSettings{.pool_max_size = 0}).has_value());
    EXPECT_FALSE(
        init_db_pool_with_config(dir / "b.db", DbPoolSettings{.connection_timeout_secs = 0}).has_value());
    auto invalid =
        init_db_pool_with_config(dir / std::string("bad\xff.db"), DbPoolSettings{.pool_max_size = 1});
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error(), "Invalid database path");
    // A file that is not a database cannot be opened as one.
    ASSERT_TRUE(SqliteConnection::open((dir / "c.db").string()).has_value());
    {
        std::FILE* f = std::fopen((dir / "junk.db").c_str(), "wb");
        std::fputs("this is certainly not an sqlite database file, just text padding padding", f);
        std::fclose(f);
    }
    auto junk = init_db_pool_with_config(dir / "junk.db",
                                         DbPoolSettings{.pool_max_size = 1, .connection_timeout_secs = 1});
    ASSERT_FALSE(junk.has_value());
    EXPECT_NE(junk.error().find("not a database"), std::string::npos) << junk.error();
}

TEST(Pool, WithoutMigrationsTheTablesAreMissing) {
    TempDir dir;
    auto pool =
        init_db_pool_with_config(dir / "x.db", DbPoolSettings{.pool_max_size = 1, .run_migrations = false});
    ASSERT_TRUE(pool.has_value());
    auto stmt = (**(*pool)->get()).prepare("SELECT * FROM sessions");
    ASSERT_FALSE(stmt.has_value());
    EXPECT_NE(stmt.error().find("no such table"), std::string::npos);
}

}  // namespace
}  // namespace kestrow::storage
