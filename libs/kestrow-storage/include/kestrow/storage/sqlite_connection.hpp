#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kestrow/storage/sqlite_statement.hpp"

namespace kestrow::storage {

// One open database handle, closed when the object goes. Not safe for use by two threads
// at once: the pool hands each connection to one operation at a time.
class SqliteConnection {
  public:
    // Opens (and, when `create` is set, creates) the database file.
    static std::expected<SqliteConnection, std::string> open(const std::string& path, bool create = true);

    // Runs one or more statements without parameters (fixed SQL only).
    std::expected<void, std::string> execute_batch(std::string_view sql);
    std::expected<SqliteStatement, std::string> prepare(std::string_view sql);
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
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace kestrow::storage
