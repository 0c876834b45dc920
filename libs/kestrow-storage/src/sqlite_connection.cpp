#include "kestrow/storage/sqlite_connection.hpp"

namespace kestrow::storage {
namespace {

// SQLite's allocation statistics take a process-wide mutex on every allocation and free, and the
// library as the system ships it allocates through the heap for every cursor and record of every
// statement step. Nothing here reads those statistics. The setting only takes before SQLite's
// first use, which is the first open: every connection is opened here.
void switch_off_sqlite_memory_statistics() {
    static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    static_cast<void>(configured);
}

}  // namespace

SqliteConnection::SqliteConnection(sqlite3* db)
    : db_(db), statements_(std::make_unique<StatementCache>(db, kStatementCacheCapacity)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
    if (this != &other) {
        statements_ = std::move(other.statements_);
        db_ = std::move(other.db_);
    }
    return *this;
}

std::expected<SqliteConnection, std::string> SqliteConnection::open(const std::string& path, bool create) {
    switch_off_sqlite_memory_statistics();
    sqlite3* raw = nullptr;
    // NOMUTEX: a connection is only ever used by one thread at a time (the pool sees to that).
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    SqliteConnection connection(raw);
    if (rc != SQLITE_OK) {
        std::string message = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return std::unexpected(std::move(message));
    }
    sqlite3_extended_result_codes(raw, 0);
    return connection;
}

std::expected<void, std::string> SqliteConnection::execute_batch(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string error = message != nullptr ? message : sqlite3_errmsg(db_.get());
        sqlite3_free(message);
        return std::unexpected(std::move(error));
    }
    return {};
}

std::expected<SqliteStatement, std::string> SqliteConnection::prepare(std::string_view sql) {
    return SqliteStatement::prepare(db_.get(), sql);
}

std::expected<StatementCache::Lease, std::string> SqliteConnection::prepare_cached(std::string_view sql) {
    return statements_->acquire(sql);
}

std::expected<void, std::string> SqliteConnection::execute_cached(std::string_view sql) {
    auto stmt = prepare_cached(sql);
    if (!stmt)
        return std::unexpected(std::move(stmt.error()));
    return (*stmt)->run();
}

std::int64_t SqliteConnection::changes() const {
    return sqlite3_changes64(db_.get());
}

std::string SqliteConnection::last_error() const {
    return sqlite3_errmsg(db_.get());
}

}  // namespace kestrow::storage
