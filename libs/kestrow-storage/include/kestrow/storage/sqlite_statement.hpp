#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "kestrow/storage/sql_value.hpp"

namespace kestrow::storage {

// A prepared statement; finalized when the object goes. Columns are read by 0-based index,
// parameters bound by 1-based index as SQLite counts them.
class SqliteStatement {
  public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

    std::expected<void, std::string> bind(int index, const SqlValue& value);
    // Binds the values to parameters 1..n in order.
    std::expected<void, std::string> bind_all(std::span<const SqlValue> values);

    // Runs one step: true when a row is ready, false when the statement is done.
    std::expected<bool, std::string> step();
    // Steps to the end, ignoring any rows.
    std::expected<void, std::string> run();
    // Steps to the end, turning each row into a value with `read(statement)`.
    template <class Read>
    auto collect(Read read)
        -> std::expected<std::vector<std::invoke_result_t<Read&, SqliteStatement&>>, std::string> {
        std::vector<std::invoke_result_t<Read&, SqliteStatement&>> rows;
        for (;;) {
            auto row = step();
            if (!row)
                return std::unexpected(row.error());
            if (!*row)
                return rows;
            rows.push_back(read(*this));
        }
    }

    bool is_null(int column) const;
    std::int64_t int64(int column) const;
    bool boolean(int column) const { return int64(column) != 0; }
    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;
    std::optional<std::int64_t> optional_int64(int column) const;

  private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

}  // namespace kestrow::storage
