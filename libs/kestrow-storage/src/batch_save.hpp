#pragma once

#include <fmt/format.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrow/storage/pool.hpp"
#include "kestrow/storage/sqlite_connection.hpp"
#include "kestrow/utils/http_error.hpp"
#include "storage_log.hpp"

namespace kestrow::storage::detail {

inline utils::HttpError db_error(std::string_view step, const std::string& error) {
    return utils::HttpError::DatabaseError(fmt::format("{}: {}", step, error));
}

// The pool's writer connection, for the saves of recorded sessions and connections.
inline utils::Result<PooledConnection> writer_connection(DbPool& pool) {
    auto connection = pool.writer();
    if (!connection)
        return std::unexpected(db_error("Failed to get DB connection", connection.error()));
    return std::move(*connection);
}

// Runs `step(connection)` inside one write transaction on `connection` and returns its outcome; a
// failed step or commit rolls the transaction back.
template <class Step>
auto in_transaction(SqliteConnection& connection, std::string_view what, Step step)
    -> decltype(step(connection)) {
    if (auto begun = connection.execute_cached("BEGIN IMMEDIATE"); !begun)
        return std::unexpected(db_error(fmt::format("Failed to begin {}", what), begun.error()));
    auto outcome = step(connection);
    if (!outcome) {
        static_cast<void>(connection.execute_cached("ROLLBACK"));
        return outcome;
    }
    if (auto committed = connection.execute_cached("COMMIT"); !committed) {
        static_cast<void>(connection.execute_cached("ROLLBACK"));
        return std::unexpected(db_error(fmt::format("Failed to commit {}", what), committed.error()));
    }
    return outcome;
}

// in_transaction on the writer connection. Bulk deletes go through here in bounded batches: holding
// the writer connection, they take turns with the batches of recorded sessions instead of waiting on
// the database's write lock against them.
template <class Step>
auto in_writer_transaction(DbPool& pool, std::string_view what, Step step)
    -> decltype(step(std::declval<SqliteConnection&>())) {
    auto pooled = writer_connection(pool);
    if (!pooled)
        return std::unexpected(pooled.error());
    return in_transaction(**pooled, what, std::move(step));
}

// Runs `step(connection)` in one write transaction on `connection` (the writer), for a step that
// empties a table whole and puts back the few rows it keeps (see keep_only_rows). SQLite frees an
// emptied table's pages at once only while foreign keys are not enforced, so they are off around the
// transaction; every kept row comes back as it was, so no reference breaks. Nor are the freed pages
// overwritten one by one, as secure deletion does (over a large store that writes the whole file
// again through the log): the file is rebuilt right after the commit instead, which leaves none of
// them behind. Both settings are put back as they were.
template <class Step>
auto in_bulk_transaction(SqliteConnection& connection, std::string_view what, Step step)
    -> decltype(step(connection)) {
    auto secure =
        connection.query("PRAGMA secure_delete", {}, [](const SqliteStatement& row) { return row.int64(0); });
    if (!secure)
        return std::unexpected(db_error(fmt::format("Failed to prepare {}", what), secure.error()));
    const auto secure_delete = secure->empty() ? 0 : secure->front();
    const auto restore = [&] {
        static_cast<void>(connection.execute_batch(
            fmt::format("PRAGMA foreign_keys = ON; PRAGMA secure_delete = {}", secure_delete)));
    };
    if (auto off = connection.execute_batch("PRAGMA foreign_keys = OFF; PRAGMA secure_delete = OFF"); !off) {
        restore();
        return std::unexpected(db_error(fmt::format("Failed to prepare {}", what), off.error()));
    }
    auto outcome = in_transaction(connection, what, std::move(step));
    if (outcome) {
        // The rows are gone whatever the rebuild does; a failed one only leaves their pages free.
        if (auto rebuilt = connection.execute_batch("VACUUM"); !rebuilt)
            log()->warn("The database file was not rebuilt after {}: {}", what, rebuilt.error());
    }
    restore();
    return outcome;
}

// Saves every row with `save_one(connection, row)` inside one transaction on a connection from
// `connect` (a callable giving Result<PooledConnection>, asked only when there are rows), one outcome
// per row in order. A failed statement undoes only itself; the others still commit. When no connection
// is to be had, or the transaction cannot begin or commit, every row fails with that error. `what`
// names the rows in the error texts.
// `finish(connection)` runs after the rows and before the commit; when it fails nothing is stored
// and every row fails with its error.
template <class Row, class Connect, class SaveOne, class Finish>
std::vector<utils::Result<void>> save_in_one_transaction(Connect connect, std::span<const Row> rows,
                                                         std::string_view what, SaveOne save_one,
                                                         Finish finish) {
    std::vector<utils::Result<void>> outcomes;
    if (rows.empty())
        return outcomes;
    auto pooled = connect();
    if (!pooled) {
        outcomes.assign(rows.size(), std::unexpected(pooled.error()));
        return outcomes;
    }
    SqliteConnection& connection = **pooled;
    outcomes.reserve(rows.size());
    if (auto begun = connection.execute_cached("BEGIN IMMEDIATE"); !begun) {
        outcomes.assign(rows.size(), std::unexpected(db_error(fmt::format("Failed to begin {} batch", what),
                                                              begun.error())));
        return outcomes;
    }
    for (const auto& row : rows)
        outcomes.push_back(save_one(connection, row));
    if (auto finished = finish(connection); !finished) {
        static_cast<void>(connection.execute_cached("ROLLBACK"));
        outcomes.assign(rows.size(), std::unexpected(finished.error()));
        return outcomes;
    }
    if (auto committed = connection.execute_cached("COMMIT"); !committed) {
        static_cast<void>(connection.execute_cached("ROLLBACK"));
        outcomes.assign(rows.size(), std::unexpected(db_error(fmt::format("Failed to commit {} batch", what),
                                                              committed.error())));
    }
    return outcomes;
}

template <class Row, class Connect, class SaveOne>
std::vector<utils::Result<void>> save_in_one_transaction(Connect connect, std::span<const Row> rows,
                                                         std::string_view what, SaveOne save_one) {
    return save_in_one_transaction(connect, rows, what, save_one,
                                   [](SqliteConnection&) -> utils::Result<void> { return {}; });
}

}  // namespace kestrow::storage::detail
