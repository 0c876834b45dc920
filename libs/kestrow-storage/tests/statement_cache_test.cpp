#include "kestrow/storage/statement_cache.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kestrow/storage/session_repo.hpp"
#include "kestrow/storage/sqlite_connection.hpp"
#include "repo_fixture.hpp"
#include "test_dir.hpp"

namespace kestrow::storage {
namespace {

using testing::TempDir;

// The SQL of every statement the handle has not finalized.
std::multiset<std::string> live_statements(sqlite3* db) {
    std::multiset<std::string> texts;
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt != nullptr;
         stmt = sqlite3_next_stmt(db, stmt))
        texts.insert(sqlite3_sql(stmt));
    return texts;
}

class StatementCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = SqliteConnection::open((dir_ / "cache.db").string());
        ASSERT_TRUE(opened.has_value()) << opened.error();
        db_.emplace(std::move(*opened));
        ASSERT_TRUE(
            db_->execute_batch("PRAGMA journal_mode = WAL;"
                               "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, n INTEGER);")
                .has_value());
    }

    SqliteConnection open_second() {
        auto opened = SqliteConnection::open((dir_ / "cache.db").string(), false);
        EXPECT_TRUE(opened.has_value());
        return std::move(*opened);
    }

    struct Item {
        std::int64_t id;
        std::string name;
        std::optional<std::int64_t> n;
        bool operator==(const Item&) const = default;
    };

    std::vector<Item> items() {
        auto rows = db_->query("SELECT id, name, n FROM items ORDER BY id", {}, [](SqliteStatement& row) {
            return Item{row.int64(0), row.text(1), row.optional_int64(2)};
        });
        EXPECT_TRUE(rows.has_value());
        return rows.value_or(std::vector<Item>{});
    }

    TempDir dir_;
    std::optional<SqliteConnection> db_;
};

constexpr std::string_view kInsert = "INSERT INTO items (id, name, n) VALUES (?1, ?2, ?3)";

TEST_F(StatementCacheTest, ReuseWithOtherParametersWritesEachRowAsBound) {
    std::vector<Item> expected;
    for (std::int64_t id = 1; id <= 50; ++id) {
        auto insert = db_->prepare_cached(kInsert);
        ASSERT_TRUE(insert.has_value()) << insert.error();
        // Borrowed text that dies right after the run: the lease must not keep pointing at it.
        const std::string name = "item-" + std::to_string(id);
        ASSERT_TRUE((*insert)->bind_int64(1, id));
        ASSERT_TRUE((*insert)->bind_borrowed_text(2, name));
        // Every third row leaves n unbound: it must be NULL, not the previous row's value.
        std::optional<std::int64_t> n;
        if (id % 3 != 0) {
            n = id * 10;
            ASSERT_TRUE((*insert)->bind_int64(3, *n));
        }
        ASSERT_TRUE((*insert)->run()) << db_->last_error();
        expected.push_back(Item{id, name, n});
    }
    EXPECT_EQ(items(), expected);
    EXPECT_EQ(db_->cached_statement_count(), 1u);
    EXPECT_EQ(live_statements(db_->handle()), std::multiset<std::string>{std::string(kInsert)});
}

TEST_F(StatementCacheTest, AFailedStepLeavesTheStatementUsable) {
    ASSERT_TRUE(db_->execute_cached("BEGIN IMMEDIATE"));
    auto run_insert = [&](std::int64_t id, const char* name) {
        auto insert = db_->prepare_cached(kInsert);
        EXPECT_TRUE(insert.has_value());
        EXPECT_TRUE((*insert)->bind_int64(1, id));
        if (name != nullptr) {
            EXPECT_TRUE((*insert)->bind_borrowed_text(2, name));
        }
        return (*insert)->run();
    };
    ASSERT_TRUE(run_insert(1, "one"));
    auto duplicate = run_insert(1, "again");
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error(), "UNIQUE constraint failed: items.id");
    auto missing_name = run_insert(2, nullptr);
    ASSERT_FALSE(missing_name.has_value());
    EXPECT_EQ(missing_name.error(), "NOT NULL constraint failed: items.name");
    ASSERT_TRUE(run_insert(2, "two"));
    ASSERT_TRUE(db_->execute_cached("COMMIT")) << db_->last_error();

    EXPECT_EQ(items(), (std::vector<Item>{{1, "one", std::nullopt}, {2, "two", std::nullopt}}));
    EXPECT_EQ(db_->cached_statement_count(), 3u);  // the insert, BEGIN IMMEDIATE and COMMIT
}

TEST_F(StatementCacheTest, AStatementGivenBackMidwayStartsOverAndHoldsNoReadOpen) {
    for (std::int64_t id = 1; id <= 3; ++id) {
        const std::string sql = fmt::format("INSERT INTO items (id, name) VALUES ({}, 'x')", id);
        ASSERT_TRUE(db_->execute_batch(sql));
    }
    const std::string_view select = "SELECT id FROM items ORDER BY id";
    {
        auto stmt = db_->prepare_cached(select);
        ASSERT_TRUE(stmt.has_value());
        ASSERT_EQ((*stmt)->step(), true);
        ASSERT_EQ((*stmt)->step(), true);
        EXPECT_EQ((*stmt)->int64(0), 2);
    }
    // A statement left mid-way would keep its read snapshot and stop a full checkpoint.
    auto other = open_second();
    ASSERT_TRUE(other.execute_batch("INSERT INTO items (id, name) VALUES (4, 'y')"));
    int log_frames = -1;
    int checkpointed = -1;
    ASSERT_EQ(sqlite3_wal_checkpoint_v2(other.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames,
                                        &checkpointed),
              SQLITE_OK)
        << other.last_error();

    auto again = db_->prepare_cached(select);
    ASSERT_TRUE(again.has_value());
    auto ids = (*again)->collect([](SqliteStatement& row) { return row.int64(0); });
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(*ids, (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST_F(StatementCacheTest, CachedStatementsSurviveSchemaChanges) {
    const std::string_view select = "SELECT * FROM items WHERE id = ?1";
    auto insert_row = [&](std::int64_t id) {
        auto insert = db_->prepare_cached("INSERT INTO items (id, name) VALUES (?1, 'row')");
        EXPECT_TRUE(insert.has_value());
        EXPECT_TRUE((*insert)->bind_int64(1, id));
        return (*insert)->run();
    };
    // The fourth column of `SELECT *`: there is none (it reads as NULL) until a column is added.
    auto fourth_column = [&](std::int64_t id) {
        auto stmt = db_->prepare_cached(select);
        EXPECT_TRUE(stmt.has_value());
        EXPECT_TRUE((*stmt)->bind_int64(1, id));
        auto row = (*stmt)->step();
        EXPECT_TRUE(row.has_value() && *row);
        return (*stmt)->optional_text(3);
    };
    ASSERT_TRUE(insert_row(1));
    ASSERT_EQ(fourth_column(1), std::nullopt);

    // Another connection changes the schema under the cached statements.
    auto other = open_second();
    ASSERT_TRUE(
        other.execute_batch("ALTER TABLE items ADD COLUMN extra TEXT NOT NULL DEFAULT 'added';"
                            "CREATE INDEX items_by_name ON items (name);"));
    ASSERT_TRUE(insert_row(2)) << db_->last_error();
    EXPECT_EQ(fourth_column(2), "added");

    // And this one does too.
    ASSERT_TRUE(db_->execute_batch("ALTER TABLE items RENAME COLUMN extra TO renamed"));
    ASSERT_TRUE(insert_row(3)) << db_->last_error();
    EXPECT_EQ(fourth_column(3), "added");
    EXPECT_EQ(fourth_column(1), "added");

    // A change that breaks a statement fails its runs with an error; once the table is back,
    // the same cached statement works again.
    ASSERT_TRUE(other.execute_batch("DROP TABLE items"));
    auto gone = insert_row(4);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), "no such table: items");
    ASSERT_TRUE(other.execute_batch("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL)"));
    ASSERT_TRUE(insert_row(5)) << db_->last_error();
    auto ids = db_->query("SELECT id FROM items", {}, [](SqliteStatement& row) { return row.int64(0); });
    ASSERT_TRUE(ids.has_value()) << ids.error();
    EXPECT_EQ(*ids, std::vector<std::int64_t>{5});
}

TEST_F(StatementCacheTest, TheBoundEvictsLeastRecentlyUsedIdleStatementsAndSparesLeases) {
    StatementCache cache(db_->handle(), 2);
    std::optional<StatementCache::Lease> held(*cache.acquire("SELECT ?1 + 1"));
    for (int i = 0; i < 10; ++i) {
        auto other = cache.acquire(fmt::format("SELECT {}", i));
        ASSERT_TRUE(other.has_value());
        ASSERT_TRUE((*other)->run());
    }
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(live_statements(db_->handle()), (std::multiset<std::string>{"SELECT ?1 + 1", "SELECT 9"}));

    // The lease held through all of that still works.
    ASSERT_TRUE((*held)->bind_int64(1, 41));
    ASSERT_EQ((*held)->step(), true);
    EXPECT_EQ((*held)->int64(0), 42);

    // With nothing idle left to drop, leases may hold the count above the bound until they
    // come back.
    {
        auto second = cache.acquire("SELECT 'second'");
        auto third = cache.acquire("SELECT 'third'");
        ASSERT_TRUE(second && third);
        EXPECT_EQ(cache.size(), 3u);
    }
    EXPECT_EQ(cache.size(), 2u);
    held.reset();
    EXPECT_EQ(cache.size(), 2u);

    // Using an idle statement makes it the most recent one: the other one goes first.
    { auto a = cache.acquire("SELECT 'a'"); }
    { auto b = cache.acquire("SELECT 'b'"); }
    { auto a = cache.acquire("SELECT 'a'"); }
    { auto c = cache.acquire("SELECT 'c'"); }
    const std::multiset<std::string> kept = {"SELECT 'a'", "SELECT 'c'"};
    EXPECT_EQ(live_statements(db_->handle()), kept);

    // Assigning over a lease gives its statement back: taking that text again reuses it.
    auto lease = std::move(*cache.acquire("SELECT 'a'"));
    lease = std::move(*cache.acquire("SELECT 'c'"));
    auto again = cache.acquire("SELECT 'a'");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(live_statements(db_->handle()), kept);
}

TEST_F(StatementCacheTest, TheSameTextLeasedTwiceGetsTwoStatements) {
    ASSERT_TRUE(db_->execute_batch("INSERT INTO items (id, name) VALUES (1, 'a'), (2, 'b')"));
    const std::string_view select = "SELECT name FROM items WHERE id = ?1";
    auto outer = db_->prepare_cached(select);
    ASSERT_TRUE(outer.has_value());
    ASSERT_TRUE((*outer)->bind_int64(1, 1));
    ASSERT_EQ((*outer)->step(), true);
    {
        auto inner = db_->prepare_cached(select);
        ASSERT_TRUE(inner.has_value());
        ASSERT_TRUE((*inner)->bind_int64(1, 2));
        ASSERT_EQ((*inner)->step(), true);
        EXPECT_EQ((*inner)->text(0), "b");
        EXPECT_EQ(db_->cached_statement_count(), 2u);
    }
    // The second copy is finalized on its return; the first kept its row.
    EXPECT_EQ(db_->cached_statement_count(), 1u);
    EXPECT_EQ(live_statements(db_->handle()).size(), 1u);
    EXPECT_EQ((*outer)->text(0), "a");
}

TEST_F(StatementCacheTest, AMovedConnectionKeepsItsCache) {
    ASSERT_TRUE(db_->execute_cached("INSERT INTO items (id, name) VALUES (1, 'a')"));
    SqliteConnection moved = std::move(*db_);
    EXPECT_EQ(moved.cached_statement_count(), 1u);
    ASSERT_TRUE(moved.execute_cached("INSERT INTO items (id, name) VALUES (2, 'b')"));
    EXPECT_EQ(moved.cached_statement_count(), 2u);

    // Assigning over a connection finalizes its statements and closes its handle; the assigned
    // one keeps working with its own.
    auto replacement = open_second();
    ASSERT_TRUE(replacement.execute_cached("SELECT 1"));
    moved = std::move(replacement);
    EXPECT_EQ(moved.cached_statement_count(), 1u);
    ASSERT_TRUE(moved.execute_cached("INSERT INTO items (id, name) VALUES (3, 'c')"));
    db_.reset();
    auto check = open_second();
    auto count =
        check.query("SELECT COUNT(*) FROM items", {}, [](SqliteStatement& row) { return row.int64(0); });
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(count->front(), 3);
}

// The session upsert through the pool: one statement per row shape on the connection, still
// right after the table has grown a column under it.
class SessionUpsertCache : public testing::RepoFixture {};

TEST_F(SessionUpsertCache, RowsOfOneShapeShareAStatementThatSurvivesAMigration) {
    std::vector<SessionRecord> batch;
    for (int i = 0; i < 20; ++i) {
        auto record = session_record(fmt::format("SES{:02}", i), "CON1", 1000 + i);
        record.status_message = i % 2 == 0 ? std::optional<std::string>("OK") : std::nullopt;
        record.proxy_protocol = "http";  // the column default, so that rows read back equal
        batch.push_back(std::move(record));
    }
    ASSERT_TRUE(connections_->save(connection_record("CON1")));
    for (const auto& outcome : sessions_->save_all(batch))
        ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();

    {
        // Rows are saved on the writer connection; two upsert shapes mean two statements there.
        std::vector<PooledConnection> all;
        std::size_t upserts = 0;
        auto writer = pool_->writer();
        ASSERT_TRUE(writer.has_value());
        for (const auto& sql : live_statements((*writer)->handle()))
            upserts += sql.starts_with("INSERT INTO sessions") ? 1 : 0;
        all.push_back(std::move(*writer));
        for (std::uint32_t i = 0; i < pool_->size(); ++i) {
            auto connection = pool_->get();
            ASSERT_TRUE(connection.has_value());
            all.push_back(std::move(*connection));
        }
        EXPECT_EQ(upserts, 2u);
        ASSERT_TRUE(all.front()->execute_batch("ALTER TABLE sessions ADD COLUMN later TEXT"));
    }
    for (auto& record : batch) {
        record.status_code = 500;
        record.timing_json = R"({"total_ms":9})";
    }
    for (const auto& outcome : sessions_->save_all(batch))
        ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    for (const auto& record : batch) {
        auto found = sessions_->find_by_id(record.id);
        ASSERT_TRUE(found.has_value() && found->has_value());
        auto expected = record;
        expected.updated_at = (*found)->updated_at;
        EXPECT_EQ(**found, expected);
    }
}

}  // namespace
}  // namespace kestrow::storage
