#include "kestrow/storage/sqlite_statement.hpp"

#include <type_traits>

namespace kestrow::storage {
namespace {

std::expected<void, std::string> bound(sqlite3* db, int rc) {
    if (rc != SQLITE_OK)
        return std::unexpected(std::string(sqlite3_errmsg(db)));
    return {};
}

}  // namespace

std::expected<SqliteStatement, std::string> SqliteStatement::prepare(sqlite3* db, std::string_view sql,
                                                                     unsigned int flags) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(std::string(sqlite3_errmsg(db)));
    }
    return SqliteStatement(db, stmt);
}

std::expected<void, std::string> SqliteStatement::bind(int index, const SqlValue& value) {
    const int rc = std::visit(
        [&](const auto& v) -> int {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::nullptr_t>) {
                return sqlite3_bind_null(stmt_.get(), index);
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                return sqlite3_bind_int64(stmt_.get(), index, v);
            } else {
                return sqlite3_bind_text64(stmt_.get(), index, v.data(), v.size(), SQLITE_TRANSIENT,
                                           SQLITE_UTF8);
            }
        },
        value);
    return bound(db_, rc);
}

std::expected<void, std::string> SqliteStatement::bind_all(std::span<const SqlValue> values) {
    int index = 1;
    for (const auto& value : values) {
        if (auto bound = bind(index++, value); !bound)
            return bound;
    }
    return {};
}

std::expected<void, std::string> SqliteStatement::bind_int64(int index, std::int64_t value) {
    return bound(db_, sqlite3_bind_int64(stmt_.get(), index, value));
}

std::expected<void, std::string> SqliteStatement::bind_borrowed_text(int index, std::string_view text) {
    // A null pointer would bind NULL; an empty view must still bind the empty text.
    const char* data = text.data() != nullptr ? text.data() : "";
    return bound(db_, sqlite3_bind_text64(stmt_.get(), index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

void SqliteStatement::reset() {
    // The return value repeats the last step's error, which its caller has already seen.
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
}

std::expected<bool, std::string> SqliteStatement::step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return std::unexpected(std::string(sqlite3_errmsg(db_)));
}

std::expected<void, std::string> SqliteStatement::run() {
    for (;;) {
        auto row = step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return {};
    }
}

bool SqliteStatement::is_null(int column) const {
    return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::int64(int column) const {
    return sqlite3_column_int64(stmt_.get(), column);
}

std::string SqliteStatement::text(int column) const {
    const auto* data = sqlite3_column_text(stmt_.get(), column);
    const int size = sqlite3_column_bytes(stmt_.get(), column);
    if (data == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::optional<std::string> SqliteStatement::optional_text(int column) const {
    if (is_null(column))
        return std::nullopt;
    return text(column);
}

std::optional<std::int64_t> SqliteStatement::optional_int64(int column) const {
    if (is_null(column))
        return std::nullopt;
    return int64(column);
}

}  // namespace kestrow::storage
