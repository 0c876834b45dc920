#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/storage/migration.hpp"
#include "kestrow/storage/sqlite_connection.hpp"

namespace kestrow::storage {

// Bookkeeping of applied migrations: one row per migration, keyed by its version, with the
// time (whole seconds since the Unix epoch) it was applied. Created on first use.
inline constexpr std::string_view kMigrationTableName = "__kestrow_schema_migrations";

// The version under which a migration is recorded: the digits of its name's date-and-number
// prefix ("2026-02-04-000001-add-…" gives "20260204000001").
std::string migration_version(std::string_view migration_name);

// Applies, in order, every migration of `migrations` the database has not recorded yet.
// Each runs in a transaction of its own together with its bookkeeping row; a failure rolls
// that migration back, stops the run and returns the failed step's text. Migrations
// applied before it stay applied. Returns the names applied by this call.
std::expected<std::vector<std::string>, std::string> run_pending_migrations(
    SqliteConnection& connection, std::span<const Migration> migrations = embedded_migrations());

}  // namespace kestrow::storage
