// The database file's layout and write-ahead log under the session writer: page size of new and
// existing files, rows kept across a close, and a log that stays bounded.

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrow/storage/domain_repo.hpp"
#include "kestrow/storage/pool.hpp"
#include "kestrow/storage/schema.hpp"
#include "test_dir.hpp"

namespace kestrow::storage {
namespace {

using testing::TempDir;

std::int64_t layout_scalar(SqliteConnection& connection, const std::string& sql) {
    auto stmt = connection.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt)
        return -1;
    EXPECT_TRUE(stmt->step().value_or(false)) << sql;
    return stmt->int64(0);
}

std::int64_t layout_scalar(DbPool& pool, const std::string& sql) {
    auto connection = pool.get();
    EXPECT_TRUE(connection.has_value());
    return connection ? layout_scalar(**connection, sql) : -1;
}

std::uintmax_t layout_file_size(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

core::Connection layout_connection(const std::string& id) {
    core::Connection c;
    c.id = id;
    c.client_addr = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 50000);
    c.protocol = "http";
    c.created_at = 1'700'000'000;
    return c;
}

core::Session layout_session(std::size_t n, const std::string& connection_id) {
    core::Session s;
    s.id = fmt::format("SES{:032X}", n * 0x9E3779B97F4A7C15ULL);
    s.connection_id = connection_id;
    s.protocol = "http";
    s.method = "GET";
    s.url = fmt::format("http://example.test/items/{}", n);
    s.status_code = 200;
    s.request_headers = {{"Host", "example.test"}, {"Accept", "*/*"}};
    s.response_headers = {{"content-type", "text/plain"}};
    s.response_body = core::BodyStorage::memory(std::vector<std::uint8_t>(256, 'r'));
    s.created_at = 1'700'000'000'000 + n;
    s.completed_at = s.created_at + 5;
    s.state = core::SessionState::Completed;
    return s;
}

// Prepares `count` sessions and saves them in one batch, as the session writer does.
// A store on a fresh file whose write-ahead log is watched by a checkpointer, holding the connection
// row "CON1" that layout sessions name.
std::expected<std::shared_ptr<DbPool>, std::string> open_checkpointed_layout(
    const std::filesystem::path& path, const DbPoolSettings& settings) {
    auto pool = init_db_pool_with_config(path, settings);
    if (!pool)
        return pool;
    if ((*pool)->checkpointer() == nullptr)
        return std::unexpected(std::string("the store has no checkpointer"));
    if (auto saved = SqliteConnectionRepository(*pool).save(layout_connection("CON1")); !saved)
        return std::unexpected(std::string("the connection row was not saved"));
    return pool;
}

void save_batch(const SqliteSessionRepository& sessions, std::size_t first, std::size_t count,
                const std::string& connection_id) {
    std::vector<std::unique_ptr<core::storage::PreparedSession>> prepared;
    std::vector<const core::storage::PreparedSession*> view;
    for (std::size_t n = first; n < first + count; ++n) {
        prepared.push_back(sessions.prepare(layout_session(n, connection_id)));
        view.push_back(prepared.back().get());
    }
    for (const auto& outcome : sessions.save_prepared(view))
        ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
}

// A read transaction on a connection of `pool`, its snapshot taken: until it ends, no checkpoint can
// start the log over past the frames that snapshot reads.
std::expected<PooledConnection, std::string> reader_with_snapshot(DbPool& pool) {
    auto reader = pool.get();
    if (!reader)
        return reader;
    if (auto begun = (*reader)->execute_batch("BEGIN"); !begun)
        return std::unexpected(begun.error());
    auto reading = (*reader)->prepare("SELECT COUNT(*) FROM sessions");
    if (!reading)
        return std::unexpected(reading.error());
    if (auto row = reading->step(); !row)
        return std::unexpected(row.error());
    return reader;
}

TEST(StoreLayout, ANewDatabaseHasSixteenKibPages) {
    TempDir dir;
    auto pool = init_db_pool_with_config(dir / "db/kestrow.db", DbPoolSettings{.pool_max_size = 2});
    ASSERT_TRUE(pool.has_value()) << pool.error();
    EXPECT_EQ(layout_scalar(**pool, "PRAGMA page_size"), 16384);
    auto writer = (*pool)->writer();
    ASSERT_TRUE(writer.has_value());
    // 64 MiB, given in KiB as a negative number.
    EXPECT_EQ(layout_scalar(**writer, "PRAGMA cache_size"), -65536);
    // The writer keeps the log file up to its bound rather than cutting it back at each restart.
    EXPECT_EQ(layout_scalar(**writer, "PRAGMA journal_size_limit"),
              static_cast<std::int64_t>(WalCheckpointer::Limits{}.truncate_above_bytes));
    // The writer leaves checkpoints to the checkpointer.
    EXPECT_NE((*pool)->checkpointer(), nullptr);
}

TEST(StoreLayout, AnExistingDatabaseKeepsItsPageSizeAndItsRows) {
    TempDir dir;
    const auto path = dir / "db/kestrow.db";
    std::filesystem::create_directories(path.parent_path());
    {
        // A file made by an earlier build: 4 KiB pages, the whole schema, one stored session.
        auto old = SqliteConnection::open(path.string());
        ASSERT_TRUE(old.has_value()) << old.error();
        ASSERT_TRUE(old->execute_batch("PRAGMA page_size = 4096; PRAGMA journal_mode = WAL;"));
        ASSERT_TRUE(run_pending_migrations(*old).has_value());
        ASSERT_TRUE(old->execute_batch(
            "INSERT INTO connections (id, client_addr, protocol, state, created_at) "
            "VALUES ('CON1', '127.0.0.1:1', 'http', 'active', 1);"
            "INSERT INTO sessions (id, connection_id, protocol, method, url, status_code, request_headers, "
            "request_body_type, response_headers, response_body_type, timing_json, created_at, updated_at) "
            "VALUES ('SES-OLD', 'CON1', 'http', 'GET', 'http://old.test/', 200, '{}', 'none', '{}', 'none', "
            "'{}', 1, 1);"));
    }
    auto pool = init_db_pool_with_config(path, DbPoolSettings{.pool_max_size = 2});
    ASSERT_TRUE(pool.has_value()) << pool.error();
    EXPECT_EQ(layout_scalar(**pool, "PRAGMA page_size"), 4096);
    const SqliteSessionRepository sessions(*pool, dir / "body_cache");
    const SqliteConnectionRepository connections(*pool);
    ASSERT_TRUE(connections.save(layout_connection("CON2")).has_value());
    save_batch(sessions, 0, 50, "CON2");
    EXPECT_EQ(layout_scalar(**pool, "SELECT COUNT(*) FROM sessions"), 51);
    auto old_row = sessions.find_by_id("SES-OLD");
    ASSERT_TRUE(old_row.has_value());
    EXPECT_TRUE(old_row->has_value());
}

TEST(StoreLayout, RowsSavedBeforeACloseAreAllThereAfterReopening) {
    TempDir dir;
    const auto path = dir / "db/kestrow.db";
    constexpr std::size_t kRows = 3000;
    {
        auto pool = init_db_pool_with_config(path, DbPoolSettings{.pool_max_size = 2});
        ASSERT_TRUE(pool.has_value()) << pool.error();
        const SqliteSessionRepository sessions(*pool, dir / "body_cache");
        const SqliteConnectionRepository connections(*pool);
        ASSERT_TRUE(connections.save(layout_connection("CON1")).has_value());
        for (std::size_t first = 0; first < kRows; first += 1000)
            save_batch(sessions, first, 1000, "CON1");
    }
    auto pool = init_db_pool_with_config(path, DbPoolSettings{.pool_max_size = 2});
    ASSERT_TRUE(pool.has_value()) << pool.error();
    EXPECT_EQ(layout_scalar(**pool, "SELECT COUNT(*) FROM sessions"), static_cast<std::int64_t>(kRows));
    const SqliteSessionRepository sessions(*pool, dir / "body_cache");
    auto body = sessions.get_session_body(layout_session(kRows - 1, "CON1").id, core::BodyType::Response);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, std::vector<std::uint8_t>(256, 'r'));
}

TEST(StoreLayout, TheWriteAheadLogStaysBoundedAcrossManyBatches) {
    TempDir dir;
    const auto path = dir / "db/kestrow.db";
    constexpr std::uintmax_t kBound = 512 * 1024;
    DbPoolSettings settings{.pool_max_size = 2};
    settings.wal.passive_after_bytes = 128 * 1024;
    settings.wal.truncate_above_bytes = kBound;
    auto pool = open_checkpointed_layout(path, settings);
    ASSERT_TRUE(pool.has_value()) << pool.error();
    auto* checkpointer = (*pool)->checkpointer();
    const SqliteSessionRepository sessions(*pool, dir / "body_cache");

    constexpr std::size_t kBatch = 500;
    constexpr std::size_t kBatches = 12;
    std::uintmax_t largest_before_check = 0;
    for (std::size_t b = 0; b < kBatches; ++b) {
        save_batch(sessions, b * kBatch, kBatch, "CON1");
        largest_before_check = std::max(largest_before_check, layout_file_size(checkpointer->wal_path()));
        // What the checkpointer's thread does after a commit, done here so that the test does not
        // depend on when that thread runs.
        checkpointer->check_now();
        EXPECT_LE(layout_file_size(checkpointer->wal_path()), kBound) << "after batch " << b;
    }
    // The batches did write far more than the bound in all.
    EXPECT_GT(largest_before_check * kBatches, 2 * kBound);
    const auto counts = checkpointer->counts();
    EXPECT_GT(counts.truncate + counts.restart, 0u);
    EXPECT_EQ(counts.failed, 0u);

    ASSERT_TRUE(checkpointer->truncate_now().has_value());
    EXPECT_EQ(layout_file_size(checkpointer->wal_path()), 0u);
    EXPECT_EQ(layout_scalar(**pool, "SELECT COUNT(*) FROM sessions"),
              static_cast<std::int64_t>(kBatch * kBatches));
}

TEST(StoreLayout, AReaderOfOldFramesHoldsTheWritersBackOnlyBriefly) {
    TempDir dir;
    const auto path = dir / "db/kestrow.db";
    DbPoolSettings settings{.pool_max_size = 3};
    settings.wal.passive_after_bytes = 128 * 1024;
    settings.wal.truncate_above_bytes = 256 * 1024;
    auto pool = open_checkpointed_layout(path, settings);
    ASSERT_TRUE(pool.has_value()) << pool.error();
    auto* checkpointer = (*pool)->checkpointer();
    const SqliteSessionRepository sessions(*pool, dir / "body_cache");
    save_batch(sessions, 0, 500, "CON1");

    // A long read (statistics over every row) keeps its snapshot while more batches come in.
    auto reader = reader_with_snapshot(**pool);
    ASSERT_TRUE(reader.has_value()) << reader.error();
    save_batch(sessions, 500, 500, "CON1");
    save_batch(sessions, 1000, 500, "CON1");
    checkpointer->check_now();
    // The restart waited for the reader for a moment, not for the connection's whole busy timeout.
    EXPECT_LT(checkpointer->counts().writers_held, std::chrono::seconds(2));
    EXPECT_GT(layout_file_size(checkpointer->wal_path()), settings.wal.truncate_above_bytes);

    ASSERT_TRUE((*reader)->execute_batch("COMMIT").has_value());
    checkpointer->check_now();
    EXPECT_LE(layout_file_size(checkpointer->wal_path()), settings.wal.truncate_above_bytes);
    EXPECT_EQ(checkpointer->counts().failed, 0u);
}

TEST(StoreLayout, TheWriteAheadLogIsEmptiedOnceTheStoreIsQuiet) {
    TempDir dir;
    const auto path = dir / "db/kestrow.db";
    DbPoolSettings settings{.pool_max_size = 2};
    settings.wal.passive_after_bytes = 128 * 1024;
    settings.wal.quiet_above_bytes = 64 * 1024;
    settings.wal.idle_interval = std::chrono::milliseconds(20);
    settings.wal.min_gap = std::chrono::milliseconds(1);
    auto pool = open_checkpointed_layout(path, settings);
    ASSERT_TRUE(pool.has_value()) << pool.error();
    auto* checkpointer = (*pool)->checkpointer();
    const SqliteSessionRepository sessions(*pool, dir / "body_cache");
    // A reader whose snapshot predates the batch keeps the log from being emptied until it ends, so
    // that the log's size is seen before the checkpointer's thread (20 ms idle) can act on it.
    auto reader = reader_with_snapshot(**pool);
    ASSERT_TRUE(reader.has_value()) << reader.error();
    save_batch(sessions, 0, 500, "CON1");
    ASSERT_GT(layout_file_size(checkpointer->wal_path()), settings.wal.quiet_above_bytes);
    ASSERT_TRUE((*reader)->execute_batch("COMMIT").has_value());

    // Nothing more is written: the checkpointer's thread copies the log back and then empties it. The
    // file is empty as soon as the checkpoint has cut it, a moment before the thread counts it.
    const auto emptied = [&] {
        return layout_file_size(checkpointer->wal_path()) == 0 && checkpointer->counts().truncate > 0;
    };
    for (int tries = 0; tries < 500 && !emptied(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(layout_file_size(checkpointer->wal_path()), 0u);
    EXPECT_GT(checkpointer->counts().truncate, 0u);
    EXPECT_EQ(layout_scalar(**pool, "SELECT COUNT(*) FROM sessions"), 500);
}

}  // namespace
}  // namespace kestrow::storage
