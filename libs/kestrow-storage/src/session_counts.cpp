#include "session_counts.hpp"

#include <fmt/format.h>

#include <array>
#include <span>
#include <utility>

namespace kestrow::storage::detail {
namespace {

std::expected<void, std::string> run_cached(SqliteConnection& connection, std::string_view sql,
                                            std::span<const SqlValue> params) {
    auto stmt = connection.prepare_cached(sql);
    if (!stmt)
        return std::unexpected(stmt.error());
    if (auto bound = (*stmt)->bind_all(params); !bound)
        return bound;
    return (*stmt)->run();
}

struct ValueCounts {
    std::string_view table;
    std::string_view column;
    const std::map<std::string, std::int64_t>* changes;
};

std::expected<void, std::string> apply_value_counts(SqliteConnection& connection, const ValueCounts& counts) {
    const auto add = fmt::format(
        "INSERT INTO {0} ({1}, sessions) VALUES (?1, ?2) ON CONFLICT ({1}) DO UPDATE SET sessions = sessions "
        "+ "
        "excluded.sessions",
        counts.table, counts.column);
    const auto drop_empty =
        fmt::format("DELETE FROM {} WHERE {} = ?1 AND sessions <= 0", counts.table, counts.column);
    for (const auto& [value, delta] : *counts.changes) {
        if (delta == 0)
            continue;
        const SqlValue params[] = {value, delta};
        if (auto done = run_cached(connection, add, params); !done)
            return done;
        if (delta < 0) {
            if (auto done = run_cached(connection, drop_empty, std::span(params, 1)); !done)
                return done;
        }
    }
    return {};
}

constexpr std::string_view kAddToList =
    "INSERT INTO session_rule_list_counts (matched_rules, sessions, first_rowid) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (matched_rules) DO UPDATE SET sessions = sessions + excluded.sessions, first_rowid = "
    "CASE WHEN first_rowid IS NULL THEN excluded.first_rowid WHEN excluded.first_rowid IS NULL THEN "
    "first_rowid "
    "ELSE MIN(first_rowid, excluded.first_rowid) END";
constexpr std::string_view kDropEmptyList =
    "DELETE FROM session_rule_list_counts WHERE matched_rules = ?1 AND sessions <= 0";
// The empty list names no rule, so where it comes in the order does not matter; every other list is
// found through the index over the non-empty lists.
constexpr std::string_view kEmptyList = "[]";
constexpr std::string_view kRefindFirstOfList =
    "UPDATE session_rule_list_counts SET first_rowid = (SELECT MIN(rowid) FROM sessions WHERE "
    "matched_rules = ?1 AND matched_rules != '[]') WHERE matched_rules = ?1";

}  // namespace

CountedColumns read_counted_columns(const SqliteStatement& row, int first) {
    return CountedColumns{.domain = row.optional_text(first),
                          .process_name = row.optional_text(first + 1),
                          .client_ip = row.optional_text(first + 2),
                          .dns_source = row.optional_text(first + 3),
                          .connection_id = row.text(first + 4),
                          .matched_rules = row.text(first + 5)};
}

void SessionCountChanges::change(const CountedColumns& row, std::int64_t rowid, std::int64_t delta) {
    if (row.domain)
        domains_[*row.domain] += delta;
    if (row.process_name)
        processes_[*row.process_name] += delta;
    if (row.client_ip)
        client_ips_[*row.client_ip] += delta;
    if (!row.client_ip || row.client_ip->empty())
        unaddressed_[row.connection_id] += delta;
    if (row.dns_source)
        dns_sources_[*row.dns_source] += delta;
    auto& list = rule_lists_[row.matched_rules];
    list.sessions += delta;
    if (delta > 0) {
        list.first_added = list.first_added ? std::min(*list.first_added, rowid) : rowid;
    } else {
        list.lost_a_session = true;
    }
}

std::expected<void, std::string> SessionCountChanges::apply(SqliteConnection& connection) const {
    const std::array<ValueCounts, 5> values = {{
        {"session_domain_counts", "domain", &domains_},
        {"session_process_counts", "process_name", &processes_},
        {"session_client_ip_counts", "client_ip", &client_ips_},
        {"session_dns_source_counts", "dns_source", &dns_sources_},
        {"session_unaddressed_counts", "connection_id", &unaddressed_},
    }};
    for (const auto& counts : values) {
        if (auto done = apply_value_counts(connection, counts); !done)
            return done;
    }
    for (const auto& [text, change] : rule_lists_) {
        const SqlValue params[] = {text, change.sessions,
                                   change.first_added ? SqlValue(*change.first_added) : SqlValue(nullptr)};
        if (auto done = run_cached(connection, kAddToList, params); !done)
            return done;
        if (!change.lost_a_session)
            continue;
        if (auto done = run_cached(connection, kDropEmptyList, std::span(params, 1)); !done)
            return done;
        if (text != kEmptyList) {
            if (auto done = run_cached(connection, kRefindFirstOfList, std::span(params, 1)); !done)
                return done;
        }
    }
    return {};
}

}  // namespace kestrow::storage::detail
