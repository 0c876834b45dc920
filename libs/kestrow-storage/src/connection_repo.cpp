#include "kestrow/storage/connection_repo.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <initializer_list>
#include <set>

#include "batch_save.hpp"

namespace kestrow::storage {
namespace {

using utils::HttpError;
using utils::Result;

constexpr std::string_view kSelectColumns =
    "SELECT id, client_addr, server_addr, protocol, state, created_at, closed_at, client_process_info, "
    "close_reason, close_reason_message FROM connections";

using detail::db_error;

std::int64_t connection_now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

ConnectionRecord read_connection_record(const SqliteStatement& s) {
    ConnectionRecord r;
    r.id = s.text(0);
    r.client_addr = s.text(1);
    r.server_addr = s.optional_text(2);
    r.protocol = s.text(3);
    r.state = s.text(4);
    r.created_at = s.int64(5);
    r.closed_at = s.optional_int64(6);
    r.client_process_info = s.text(7);
    r.close_reason = s.optional_text(8);
    r.close_reason_message = s.optional_text(9);
    return r;
}

std::expected<std::vector<ConnectionRecord>, std::string> query(SqliteConnection& connection,
                                                                const std::string& sql,
                                                                std::span<const SqlValue> params) {
    return connection.query(sql, params, read_connection_record);
}

std::expected<std::int64_t, std::string> execute_connection_sql(SqliteConnection& connection,
                                                                std::string_view sql,
                                                                std::span<const SqlValue> params) {
    auto stmt = connection.prepare(sql);
    if (!stmt)
        return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(params); !bound)
        return std::unexpected(bound.error());
    if (auto ran = stmt->run(); !ran)
        return std::unexpected(ran.error());
    return connection.changes();
}

// The optional columns of a row; an absent one is left out of the INSERT so the column takes
// its default. A row's shape has bit i set when the i-th of them is present.
constexpr std::array<std::string_view, 4> kOptionalColumns = {"server_addr", "closed_at", "close_reason",
                                                              "close_reason_message"};

unsigned shape_of(const ConnectionRecord& r) {
    return (r.server_addr ? 1U : 0U) | (r.closed_at ? 2U : 0U) | (r.close_reason ? 4U : 0U) |
           (r.close_reason_message ? 8U : 0U);
}

std::string build_upsert_sql(unsigned shape) {
    std::string names = "id, client_addr, protocol, state, created_at, client_process_info";
    std::size_t count = 6;
    for (std::size_t i = 0; i < kOptionalColumns.size(); ++i) {
        if ((shape & (1U << i)) != 0) {
            names += fmt::format(", {}", kOptionalColumns[i]);
            ++count;
        }
    }
    std::string placeholders;
    for (std::size_t i = 1; i <= count; ++i)
        placeholders += fmt::format("{}?{}", i == 1 ? "" : ", ", i);
    return fmt::format(
        "INSERT INTO connections ({}) VALUES ({}) ON CONFLICT(id) DO UPDATE SET state = excluded.state, "
        "closed_at = excluded.closed_at, close_reason = excluded.close_reason, "
        "close_reason_message = excluded.close_reason_message, server_addr = excluded.server_addr, "
        // The client's process is looked up only once a session needs it, after the connection's first
        // save: a later save fills it in, and a save without one never wipes it out.
        "client_process_info = CASE WHEN excluded.client_process_info IN ('null', '') "
        "THEN connections.client_process_info ELSE excluded.client_process_info END",
        names, placeholders);
}

// The upsert text of the row's shape; all sixteen are built once.
std::string_view upsert_sql(const ConnectionRecord& r) {
    static const auto texts = [] {
        std::array<std::string, 1U << kOptionalColumns.size()> all;
        for (unsigned shape = 0; shape < all.size(); ++shape)
            all[shape] = build_upsert_sql(shape);
        return all;
    }();
    return texts[shape_of(r)];
}

// Binds the row's present columns to parameters 1..n in the upsert's order. The texts are
// borrowed: the record outlives the statement's run.
std::expected<void, std::string> bind_record(SqliteStatement& stmt, const ConnectionRecord& r) {
    int index = 0;
    for (const std::string* text : {&r.id, &r.client_addr, &r.protocol, &r.state}) {
        if (auto bound = stmt.bind_borrowed_text(++index, *text); !bound)
            return bound;
    }
    if (auto bound = stmt.bind_int64(++index, r.created_at); !bound)
        return bound;
    if (auto bound = stmt.bind_borrowed_text(++index, r.client_process_info); !bound)
        return bound;
    if (r.server_addr) {
        if (auto bound = stmt.bind_borrowed_text(++index, *r.server_addr); !bound)
            return bound;
    }
    if (r.closed_at) {
        if (auto bound = stmt.bind_int64(++index, *r.closed_at); !bound)
            return bound;
    }
    for (const auto* text : {&r.close_reason, &r.close_reason_message}) {
        if (*text) {
            if (auto bound = stmt.bind_borrowed_text(++index, **text); !bound)
                return bound;
        }
    }
    return {};
}

}  // namespace

Result<PooledConnection> SqliteConnectionRecordRepository::connection() const {
    auto connection = pool_->get();
    if (!connection)
        return std::unexpected(db_error("Failed to get DB connection", connection.error()));
    return std::move(*connection);
}

namespace {

Result<void> save_on(SqliteConnection& connection, const ConnectionRecord& record) {
    auto stmt = connection.prepare_cached(upsert_sql(record));
    if (!stmt)
        return std::unexpected(db_error("Failed to save connection", stmt.error()));
    if (auto bound = bind_record(**stmt, record); !bound)
        return std::unexpected(db_error("Failed to save connection", bound.error()));
    if (auto ran = (*stmt)->run(); !ran)
        return std::unexpected(db_error("Failed to save connection", ran.error()));
    return {};
}

}  // namespace

Result<void> SqliteConnectionRecordRepository::save(const ConnectionRecord& record) const {
    auto connection = detail::writer_connection(*pool_);
    if (!connection)
        return std::unexpected(connection.error());
    return save_on(**connection, record);
}

std::vector<Result<void>> SqliteConnectionRecordRepository::save_all(
    std::span<const ConnectionRecord> records) const {
    return detail::save_in_one_transaction([this] { return detail::writer_connection(*pool_); }, records,
                                           "connection", save_on);
}

Result<std::optional<ConnectionRecord>> SqliteConnectionRecordRepository::find_by_id(
    std::string_view id) const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    const SqlValue params[] = {std::string(id)};
    auto rows = query(**connection, std::string(kSelectColumns) + " WHERE id = ?1", params);
    if (!rows)
        return std::unexpected(db_error("Failed to find connection", rows.error()));
    if (rows->empty())
        return std::optional<ConnectionRecord>{};
    return std::optional<ConnectionRecord>(std::move(rows->front()));
}

Result<std::vector<ConnectionRecord>> SqliteConnectionRecordRepository::list_active(
    std::string_view state) const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    const SqlValue params[] = {std::string(state)};
    auto rows = query(**connection, std::string(kSelectColumns) + " WHERE state = ?1", params);
    if (!rows)
        return std::unexpected(db_error("Failed to list active connections", rows.error()));
    return std::move(*rows);
}

Result<void> SqliteConnectionRecordRepository::update_state(std::string_view id,
                                                            std::string_view state) const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    const SqlValue params[] = {std::string(state), std::string(id)};
    if (auto done =
            execute_connection_sql(**connection, "UPDATE connections SET state = ?1 WHERE id = ?2", params);
        !done) {
        return std::unexpected(db_error("Failed to update connection state", done.error()));
    }
    return {};
}

namespace {

// Connection rows one transaction of the whole-table orphan cleanup removes.
constexpr std::int64_t kOrphanDeleteBatch = 2000;

}  // namespace

namespace {

std::expected<std::int64_t, std::string> count_connection_rows(SqliteConnection& connection,
                                                               std::string_view sql) {
    auto counted =
        connection.query(std::string(sql), {}, [](const SqliteStatement& row) { return row.int64(0); });
    if (!counted)
        return std::unexpected(counted.error());
    return counted->empty() ? 0 : counted->front();
}

constexpr std::string_view kReferencedCondition =
    "EXISTS (SELECT 1 FROM sessions s WHERE s.connection_id = connections.id)";

// Keeps the connection rows some session refers to and drops the rest in one step: they go aside,
// the table is emptied whole and they come back. Returns how many rows went.
std::expected<std::uint64_t, std::string> keep_only_referenced_connections(SqliteConnection& connection,
                                                                           std::int64_t orphans) {
    const std::string steps[] = {
        "DROP TABLE IF EXISTS temp.kept_connections",
        "CREATE TEMP TABLE kept_connections AS SELECT * FROM connections WHERE " +
            std::string(kReferencedCondition) + " ORDER BY rowid",
        "DELETE FROM connections",
        "INSERT INTO connections SELECT * FROM temp.kept_connections",
        "DROP TABLE temp.kept_connections",
    };
    for (const auto& step : steps) {
        if (auto done = connection.execute_batch(step); !done)
            return std::unexpected(done.error());
    }
    return static_cast<std::uint64_t>(orphans);
}

}  // namespace

Result<std::uint64_t> SqliteConnectionRecordRepository::delete_all_orphaned() const {
    {
        // When most rows go (at exit, after the sessions not kept went), the rest is kept in one step.
        auto pooled = detail::writer_connection(*pool_);
        if (!pooled)
            return std::unexpected(pooled.error());
        auto all = count_connection_rows(**pooled, "SELECT COUNT(*) FROM connections");
        auto referenced = count_connection_rows(
            **pooled, "SELECT COUNT(*) FROM connections WHERE " + std::string(kReferencedCondition));
        if (!all || !referenced)
            return std::unexpected(
                db_error("Failed to count connections", !all ? all.error() : referenced.error()));
        const auto orphans = *all - *referenced;
        if (orphans <= 0)
            return std::uint64_t{0};
        if (orphans > *referenced && orphans >= kOrphanDeleteBatch) {
            return detail::in_bulk_transaction(
                **pooled, "orphan connection delete", [&](SqliteConnection& bulk) -> Result<std::uint64_t> {
                    auto dropped = keep_only_referenced_connections(bulk, orphans);
                    if (!dropped)
                        return std::unexpected(
                            db_error("Failed to delete orphan connections", dropped.error()));
                    return *dropped;
                });
        }
    }
    // Set-based, in bounded transactions on the writer connection: a store of hundreds of
    // thousands of connections is neither read into memory nor locked against recording for long.
    std::uint64_t total = 0;
    for (;;) {
        auto deleted = detail::in_writer_transaction(
            *pool_, "orphan connection delete", [](SqliteConnection& connection) -> Result<std::uint64_t> {
                const SqlValue params[] = {kOrphanDeleteBatch};
                auto done = execute_connection_sql(
                    connection,
                    "DELETE FROM connections WHERE rowid IN (SELECT c.rowid FROM connections c WHERE NOT "
                    "EXISTS "
                    "(SELECT 1 FROM sessions s WHERE s.connection_id = c.id) LIMIT ?1)",
                    params);
                if (!done)
                    return std::unexpected(db_error("Failed to delete orphan connections", done.error()));
                return static_cast<std::uint64_t>(*done);
            });
        if (!deleted)
            return std::unexpected(deleted.error());
        total += *deleted;
        if (*deleted < static_cast<std::uint64_t>(kOrphanDeleteBatch))
            return total;
    }
}

Result<std::uint64_t> SqliteConnectionRecordRepository::delete_if_orphaned(
    const std::vector<std::string>& ids) const {
    std::set<std::string> unique(ids.begin(), ids.end());
    if (unique.empty())
        return delete_all_orphaned();
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    std::uint64_t total = 0;
    for (const auto& id : unique) {
        const SqlValue params[] = {id};
        auto count_failed = [&](const std::string& error) {
            return std::unexpected(HttpError::DatabaseError(
                fmt::format("Failed to count session references for connection {}: {}", id, error)));
        };
        auto count = (*connection)->prepare("SELECT COUNT(*) FROM sessions WHERE connection_id = ?1");
        if (!count)
            return count_failed(count.error());
        if (auto bound = count->bind_all(params); !bound)
            return count_failed(bound.error());
        auto row = count->step();
        if (!row)
            return count_failed(row.error());
        if (*row && count->int64(0) != 0)
            continue;
        auto deleted = execute_connection_sql(**connection, "DELETE FROM connections WHERE id = ?1", params);
        if (!deleted) {
            return std::unexpected(HttpError::DatabaseError(
                fmt::format("Failed to delete orphan connection {}: {}", id, deleted.error())));
        }
        total += static_cast<std::uint64_t>(*deleted);
    }
    return total;
}

Result<void> SqliteConnectionRecordRepository::update_server_addr(std::string_view id,
                                                                  std::string_view server_addr) const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    const SqlValue params[] = {std::string(server_addr), std::string(id)};
    if (auto done = execute_connection_sql(**connection,
                                           "UPDATE connections SET server_addr = ?1 WHERE id = ?2", params);
        !done) {
        return std::unexpected(db_error("Failed to update server addr", done.error()));
    }
    return {};
}

Result<void> SqliteConnectionRecordRepository::fill_client_process(
    std::string_view id, const std::string& client_process_info) const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    const SqlValue params[] = {client_process_info, std::string(id)};
    if (auto done =
            execute_connection_sql(**connection,
                                   "UPDATE connections SET client_process_info = ?1 WHERE id = ?2 AND "
                                   "client_process_info IN ('null', '', '{}')",
                                   params);
        !done) {
        return std::unexpected(db_error("Failed to name the client process", done.error()));
    }
    return {};
}

Result<void> SqliteConnectionRecordRepository::close(std::string_view id,
                                                     std::optional<std::string> close_reason,
                                                     std::optional<std::string> message) const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    const SqlValue params[] = {connection_now_seconds(), sql_text(std::move(close_reason)),
                               sql_text(std::move(message)), std::string(id)};
    if (auto done = execute_connection_sql(
            **connection,
            "UPDATE connections SET state = 'completed', closed_at = ?1, close_reason = ?2, "
            "close_reason_message = ?3 WHERE id = ?4",
            params);
        !done) {
        return std::unexpected(db_error("Failed to close connection", done.error()));
    }
    return {};
}

Result<std::vector<ConnectionRecord>> SqliteConnectionRecordRepository::list_all() const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    auto rows = query(**connection, std::string(kSelectColumns) + " ORDER BY created_at DESC", {});
    if (!rows)
        return std::unexpected(db_error("Failed to list connections", rows.error()));
    return std::move(*rows);
}

}  // namespace kestrow::storage
