#include "kestrow/storage/sqlite_connection.hpp"

#include <gtest/gtest.h>

#include "test_dir.hpp"

namespace kestrow::storage {
namespace {

using testing::TempDir;

// The process keeps no count of SQLite's allocations: every connection is opened through
// SqliteConnection::open, which turns the counting off before SQLite's first use, so no statement
// step takes the allocator's process-wide lock.
TEST(SqliteConnectionSetup, SqliteKeepsNoAllocationCountsOnceAConnectionIsOpen) {
    TempDir dir;
    auto opened = SqliteConnection::open((dir / "counts.db").string());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    ASSERT_TRUE(opened
                    ->execute_batch("CREATE TABLE items (id TEXT PRIMARY KEY, body TEXT);"
                                    "INSERT INTO items VALUES ('a', printf('%.*c', 4000, 'x'));")
                    .has_value());
    EXPECT_EQ(sqlite3_memory_used(), 0);
    EXPECT_EQ(sqlite3_memory_highwater(0), 0);
}

}  // namespace
}  // namespace kestrow::storage
