#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kestrow/storage/sqlite_statement.hpp"
#include "kestrow/storage/statement_cache.hpp"

namespace kestrow::storage {

// One open database handle, closed when the object goes. Not safe for use by two threads
// at once: the pool hands each connection to one operation at a time.
class SqliteConnection {
  public:
    // Statements a connection keeps prepared: room for every per-row shape of the write path.
    static constexpr std::size_t kStatementCacheCapacity = 64;

    // Opens (and, when `create` is set, creates) the database file.
    static std::expected<SqliteConnection, std::string> open(const std::string& path, bool create = true);

    SqliteConnection(SqliteConnection&&) noexcept = default;
    // Finalizes the cached statements of the handle held so far before closing it.
    SqliteConnection& operator=(SqliteConnection&& other) noexcept;

    // Runs one or more statements without parameters (fixed SQL only).
    std::expected<void, std::string> execute_batch(std::string_view sql);
    // A statement of its own, finalized when it goes: for one-off queries.
    std::expected<SqliteStatement, std::string> prepare(std::string_view sql);
    // The connection's kept statement for `sql`, prepared on first use; for statements that run
    // again and again. The lease gives it back reset with its parameters cleared, and must go
    // before the connection does.
    std::expected<StatementCache::Lease, std::string> prepare_cached(std::string_view sql);
    // Runs one statement without parameters through the cache (BEGIN, COMMIT and the like).
    std::expected<void, std::string> execute_cached(std::string_view sql);
    // Statements in the cache, idle and on loan.
    std::size_t cached_statement_count() const { return statements_->size(); }
    // Prepares, binds the values to parameters 1..n and turns each row into a value with `read`.
    template <class Read>
    auto query(std::string_view sql, std::span<const SqlValue> params, Read read)
        -> decltype(std::declval<SqliteStatement&>().collect(read)) {
        auto stmt = prepare(sql);
        if (!stmt)
            return std::unexpected(stmt.error());
        if (auto bound = stmt->bind_all(params); !bound)
            return std::unexpected(bound.error());
        return stmt->collect(std::move(read));
    }

    // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
    std::int64_t changes() const;
    std::string last_error() const;
    sqlite3* handle() const { return db_.get(); }

  private:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    explicit SqliteConnection(sqlite3* db);

    std::unique_ptr<sqlite3, Closer> db_;
    // After the handle, so that the statements are finalized before it closes. On the heap, so
    // that a lease keeps pointing at it when the connection object moves.
    std::unique_ptr<StatementCache> statements_;
};

}  // namespace kestrow::storage
