#include "kestrow/storage/schema.hpp"

#include <fmt/format.h>

#include <cctype>
#include <chrono>

namespace kestrow::storage {
namespace {

std::int64_t schema_now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

std::expected<bool, std::string> is_recorded(SqliteConnection& connection, const std::string& version) {
    auto stmt =
        connection.prepare(fmt::format("SELECT 1 FROM {} WHERE version = ?1 LIMIT 1", kMigrationTableName));
    if (!stmt)
        return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, version); !bound)
        return std::unexpected(bound.error());
    return stmt->step();
}

std::expected<void, std::string> apply_one(SqliteConnection& connection, const Migration& migration,
                                           const std::string& version, bool& applied) {
    applied = false;
    // IMMEDIATE takes the write lock up front, so two processes starting together cannot
    // both decide to apply the same migration.
    if (auto begun = connection.execute_batch("BEGIN IMMEDIATE"); !begun)
        return begun;
    auto rollback = [&](std::string error) -> std::expected<void, std::string> {
        (void)connection.execute_batch("ROLLBACK");
        return std::unexpected(std::move(error));
    };
    auto recorded = is_recorded(connection, version);
    if (!recorded)
        return rollback(recorded.error());
    if (*recorded) {
        (void)connection.execute_batch("COMMIT");
        return {};
    }
    if (auto ran = connection.execute_batch(migration.up); !ran)
        return rollback(ran.error());
    auto insert = connection.prepare(
        fmt::format("INSERT INTO {} (version, run_on) VALUES (?1, ?2)", kMigrationTableName));
    if (!insert)
        return rollback(insert.error());
    const SqlValue values[] = {version, schema_now_seconds()};
    if (auto bound = insert->bind_all(values); !bound)
        return rollback(bound.error());
    if (auto inserted = insert->run(); !inserted)
        return rollback(inserted.error());
    if (auto committed = connection.execute_batch("COMMIT"); !committed)
        return rollback(committed.error());
    applied = true;
    return {};
}

}  // namespace

std::string migration_version(std::string_view migration_name) {
    std::string version;
    for (const char c : migration_name) {
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            version.push_back(c);
        } else if (c != '-' && c != '_') {
            break;
        }
    }
    return version.empty() ? std::string(migration_name) : version;
}

std::expected<std::vector<std::string>, std::string> run_pending_migrations(
    SqliteConnection& connection, std::span<const Migration> migrations) {
    if (auto created = connection.execute_batch(
            fmt::format("CREATE TABLE IF NOT EXISTS {} (version TEXT PRIMARY KEY NOT NULL, "
                        "run_on INTEGER NOT NULL)",
                        kMigrationTableName));
        !created) {
        return std::unexpected(created.error());
    }
    std::vector<std::string> applied_names;
    for (const auto& migration : migrations) {
        const std::string version = migration_version(migration.name);
        auto recorded = is_recorded(connection, version);
        if (!recorded)
            return std::unexpected(recorded.error());
        if (*recorded)
            continue;
        bool applied = false;
        if (auto result = apply_one(connection, migration, version, applied); !result) {
            return std::unexpected(result.error());
        }
        if (applied)
            applied_names.emplace_back(migration.name);
    }
    return applied_names;
}

}  // namespace kestrow::storage
