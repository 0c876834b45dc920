#include "kestrow/storage/connection_repo.hpp"

#include <fmt/format.h>

#include <chrono>
#include <set>

namespace kestrow::storage {
namespace {

using utils::HttpError;
using utils::Result;

constexpr std::string_view kSelectColumns =
    "SELECT id, client_addr, server_addr, protocol, state, created_at, closed_at, client_process_info, "
    "close_reason, close_reason_message FROM connections";

HttpError db_error(std::string_view step, const std::string& error) {
    return HttpError::DatabaseError(fmt::format("{}: {}", step, error));
}

std::int64_t now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

ConnectionRecord read_record(const SqliteStatement& s) {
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
    return connection.query(sql, params, read_record);
}

std::expected<std::int64_t, std::string> execute(SqliteConnection& connection, std::string_view sql,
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

}  // namespace

Result<PooledConnection> SqliteConnectionRecordRepository::connection() const {
    auto connection = pool_->get();
    if (!connection)
        return std::unexpected(db_error("Failed to get DB connection", connection.error()));
    return std::move(*connection);
}

Result<void> SqliteConnectionRecordRepository::save(const ConnectionRecord& record) const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    std::string names = "id, client_addr, protocol, state, created_at, client_process_info";
    std::vector<SqlValue> params = {record.id,    record.client_addr, record.protocol,
                                    record.state, record.created_at,  record.client_process_info};
    auto optional = [&](std::string_view column, SqlValue value, bool present) {
        if (!present)
            return;
        names += fmt::format(", {}", column);
        params.push_back(std::move(value));
    };
    optional("server_addr", sql_text(record.server_addr), record.server_addr.has_value());
    optional("closed_at", sql_int(record.closed_at), record.closed_at.has_value());
    optional("close_reason", sql_text(record.close_reason), record.close_reason.has_value());
    optional("close_reason_message", sql_text(record.close_reason_message),
             record.close_reason_message.has_value());
    std::string placeholders;
    for (std::size_t i = 1; i <= params.size(); ++i)
        placeholders += fmt::format("{}?{}", i == 1 ? "" : ", ", i);
    const auto sql = fmt::format(
        "INSERT INTO connections ({}) VALUES ({}) ON CONFLICT(id) DO UPDATE SET state = excluded.state, "
        "closed_at = excluded.closed_at, close_reason = excluded.close_reason, "
        "close_reason_message = excluded.close_reason_message, server_addr = excluded.server_addr",
        names, placeholders);
    if (auto done = execute(**connection, sql, params); !done) {
        return std::unexpected(db_error("Failed to save connection", done.error()));
    }
    return {};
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
    if (auto done = execute(**connection, "UPDATE connections SET state = ?1 WHERE id = ?2", params); !done) {
        return std::unexpected(db_error("Failed to update connection state", done.error()));
    }
    return {};
}

Result<std::uint64_t> SqliteConnectionRecordRepository::delete_if_orphaned(
    const std::vector<std::string>& ids) const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    std::set<std::string> unique(ids.begin(), ids.end());
    if (unique.empty()) {
        auto all = query(**connection, std::string(kSelectColumns), {});
        if (!all)
            return std::unexpected(db_error("Failed to list connections for orphan cleanup", all.error()));
        for (auto& row : *all)
            unique.insert(std::move(row.id));
        if (unique.empty())
            return std::uint64_t{0};
    }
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
        auto deleted = execute(**connection, "DELETE FROM connections WHERE id = ?1", params);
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
    if (auto done = execute(**connection, "UPDATE connections SET server_addr = ?1 WHERE id = ?2", params);
        !done) {
        return std::unexpected(db_error("Failed to update server addr", done.error()));
    }
    return {};
}

Result<void> SqliteConnectionRecordRepository::close(std::string_view id,
                                                     std::optional<std::string> close_reason,
                                                     std::optional<std::string> message) const {
    auto connection = this->connection();
    if (!connection)
        return std::unexpected(connection.error());
    const SqlValue params[] = {now_seconds(), sql_text(std::move(close_reason)), sql_text(std::move(message)),
                               std::string(id)};
    if (auto done = execute(**connection,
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
