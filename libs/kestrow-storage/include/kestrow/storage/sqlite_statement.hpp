#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kestrow/storage/sql_value.hpp"

namespace kestrow::storage {

// A prepared statement; finalized when the object goes. Columns are read by 0-based index,
// parameters bound by 1-based index as SQLite counts them.
class SqliteStatement {
  public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

    // Compiles the first statement of `sql`; `flags` are sqlite3_prepare_v3's SQLITE_PREPARE_*.
    static std::expected<SqliteStatement, std::string> prepare(sqlite3* db, std::string_view sql,
                                                               unsigned int flags = 0);

    std::expected<void, std::string> bind(int index, const SqlValue& value);
    // Binds the values to parameters 1..n in order.
    std::expected<void, std::string> bind_all(std::span<const SqlValue> values);
    std::expected<void, std::string> bind_int64(int index, std::int64_t value);
    // Binds the text without copying it: it must stay valid until the statement is reset or the
    // parameter is bound again.
    std::expected<void, std::string> bind_borrowed_text(int index, std::string_view text);
    // Back to before the first step, every parameter NULL again. Whatever the last step did (a
    // constraint failure, say), the statement can be bound and run anew afterwards.
    void reset();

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
