#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kestrow/storage/sqlite_connection.hpp"

namespace kestrow::storage::detail {

// The columns of a session row that the statistics count.
struct CountedColumns {
    std::optional<std::string> domain;
    std::optional<std::string> process_name;
    std::optional<std::string> client_ip;
    std::optional<std::string> dns_source;
    std::string connection_id;
    std::string matched_rules;
};

// The columns of CountedColumns in its order, after the row's rowid: what a DELETE returns so that
// its rows can be taken off the counts.
inline constexpr std::string_view kCountedReturning =
    " RETURNING rowid, domain, process_name, client_ip, dns_source, connection_id, matched_rules";

// Reads the rowid and CountedColumns from column `first` on, in the order of kCountedReturning.
CountedColumns read_counted_columns(const SqliteStatement& row, int first);

// What the writes of one transaction change in the session counts (the tables the statistics
// read). Every statement that inserts or deletes session rows, or changes a counted column, records
// its rows here, and `apply` writes the changes before the transaction commits, so the counts
// change with the rows or not at all. Nothing but the session record repository writes session
// rows.
class SessionCountChanges {
  public:
    void added(const CountedColumns& row, std::int64_t rowid) { change(row, rowid, 1); }
    void removed(const CountedColumns& row, std::int64_t rowid) { change(row, rowid, -1); }
    // A row that kept everything else and was given a process name.
    void process_named(const std::string& name) { processes_[name] += 1; }
    std::expected<void, std::string> apply(SqliteConnection& connection) const;

  private:
    struct ListChange {
        std::int64_t sessions{0};
        // The lowest rowid of the sessions given this list.
        std::optional<std::int64_t> first_added;
        bool lost_a_session{false};
    };

    void change(const CountedColumns& row, std::int64_t rowid, std::int64_t delta);

    std::map<std::string, std::int64_t> domains_;
    std::map<std::string, std::int64_t> processes_;
    std::map<std::string, std::int64_t> client_ips_;
    std::map<std::string, std::int64_t> dns_sources_;
    std::map<std::string, std::int64_t> unaddressed_;
    std::map<std::string, ListChange> rule_lists_;
};

}  // namespace kestrow::storage::detail
