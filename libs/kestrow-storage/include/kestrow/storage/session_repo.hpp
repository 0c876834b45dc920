#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/storage/pool.hpp"
#include "kestrow/storage/records.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::storage {

// The fixed statistics queries (text SQL without parameters). They read the session counts the
// repository keeps beside the sessions table, never the table itself. Equal counts come in the order
// they always have: domains and processes by value ascending, DNS sources by value descending.
inline constexpr std::string_view kDomainStatsSql =
    "SELECT domain as value, domain as label, sessions as count FROM session_domain_counts "
    "ORDER BY sessions DESC, domain ASC LIMIT 100";
inline constexpr std::string_view kProcessStatsSql =
    "SELECT process_name as value, process_name as label, sessions as count FROM session_process_counts "
    "ORDER BY sessions DESC, process_name ASC LIMIT 100";
inline constexpr std::string_view kDnsSourceStatsSql =
    "SELECT dns_source as value, dns_source as label, sessions as count FROM session_dns_source_counts "
    "WHERE TRIM(dns_source) != '' ORDER BY sessions DESC, dns_source DESC LIMIT 100";
inline constexpr std::string_view kDeviceStatsSql =
    "SELECT client_ip as value, client_ip as label, sessions as count FROM session_client_ip_counts "
    "WHERE TRIM(client_ip) != ''";
// The client addresses of the connections whose sessions have no client IP (NULL or the empty
// text), with the number of such sessions.
inline constexpr std::string_view kUnaddressedSessionsSql =
    "SELECT connections.client_addr, session_unaddressed_counts.sessions FROM session_unaddressed_counts "
    "INNER JOIN connections ON connections.id = session_unaddressed_counts.connection_id";
// Each stored matched-rule list with the number of sessions holding it, in the order the lists
// were first stored.
inline constexpr std::string_view kRuleListsSql =
    "SELECT matched_rules, sessions FROM session_rule_list_counts ORDER BY first_rowid";

// Runs the statements of the `sessions` table and keeps the body files of stored sessions.
// Every operation is blocking and holds one pooled connection for its duration. No row is
// cached; the statements of the save path stay prepared on each pooled connection. Every write
// of session rows also updates the session counts the statistics read, in the same transaction.
class SqliteSessionRecordRepository {
  public:
    // Creates the body directory (private to the user) when missing; a failure is only
    // logged, and later body writes then fail.
    SqliteSessionRecordRepository(std::shared_ptr<DbPool> pool, std::filesystem::path body_dir);

    // Inserts the row, or on an existing id replaces the result columns and keeps the rest
    // (the user's marks, request identity, creation time).
    utils::Result<void> save(const SessionRecord& record) const;
    // Saves each record as `save` does, all in one transaction on one connection: one commit for the
    // whole batch instead of one per row. One outcome per record, in order; a record that fails
    // (a missing connection row, say) fails alone. When the batch cannot be committed every
    // outcome is that error and nothing of it is stored.
    std::vector<utils::Result<void>> save_all(std::span<const SessionRecord> records) const;
    // The same for rows held elsewhere.
    std::vector<utils::Result<void>> save_all_rows(std::span<const SessionRecord* const> records) const;
    utils::Result<std::optional<SessionRecord>> find_by_id(std::string_view id) const;
    // The rows of one connection, oldest first.
    utils::Result<std::vector<SessionRecord>> find_by_connection_id(std::string_view connection_id) const;
    // One page of matching rows, with the number of all matching rows.
    utils::Result<SessionRecordPage> list_sessions(const std::optional<SessionQueryFilter>& filter) const;
    // Up to `limit` rows, newest first (by creation time, then id), that come after the row created
    // at `after_created_at` with `after_id`; from the newest row when no position is given.
    utils::Result<std::vector<SessionRecord>> list_sessions_after(
        std::optional<std::int64_t> after_created_at, std::string_view after_id, std::uint64_t limit) const;
    // Removes the row only; its body files stay. An unknown id is no error.
    utils::Result<void> delete_session(std::string_view id) const;
    // Removes every row and its body files; returns the number of rows deleted.
    utils::Result<std::uint64_t> delete_all() const;
    // Removes the rows the user did not keep (not important, no note, no colours) and their
    // body files; returns the number of rows deleted. When most of the file became free space it
    // is given back (the database is rebuilt), and the write-ahead log is emptied.
    utils::Result<std::uint64_t> delete_unsaved() const;
    // Removes the oldest rows the user did not keep until at most `keep` of them are left, with
    // their body files; returns how many went.
    utils::Result<std::uint64_t> trim_unsaved_to(std::uint64_t keep) const;
    // Gives the free pages of the database file back to the file system when they make up most of
    // it (a rebuild), and empties the write-ahead log; true when the file was rebuilt.
    utils::Result<bool> reclaim_free_space() const;
    utils::Result<std::vector<std::string>> list_all_connection_ids() const;
    utils::Result<std::vector<std::string>> list_unsaved_connection_ids() const;
    // Sets the marks that are present; with none present there is nothing to save (an error).
    utils::Result<void> update_session_info(std::string_view id, const SessionMarks& marks) const;
    // Names the client process on the stored rows of the connection that name none yet, and gives
    // them its icon where they have none; returns how many rows took it.
    utils::Result<std::uint64_t> fill_client_process(std::string_view connection_id,
                                                     const std::string& process_id,
                                                     const std::string& process_name,
                                                     const std::optional<std::string>& icon_path) const;
    // The stored bytes of one body: decoded inline text or the body file's content.
    utils::Result<std::string> get_session_body(std::string_view id, BodyPart which) const;
    // Writes a new body file and returns its bare name.
    utils::Result<std::string> write_body_to_file(std::string_view bytes) const;
    // Removes the body files a row names (failures ignored).
    void cleanup_body_files_for_record(const SessionRecord& record) const;
    // Removes ".body" files older than `max_age_secs`; returns how many were removed.
    std::uint64_t cleanup_orphaned_body_files(std::uint64_t max_age_secs) const;
    // Removes every ".body" file of the body directory.
    void cleanup_on_shutdown() const;
    // Removes the ".body" files that no row names and that were last written before
    // `written_before` (so none an exchange of this run is writing); returns how many.
    utils::Result<std::uint64_t> remove_unnamed_body_files(
        std::filesystem::file_time_type written_before) const;

    utils::Result<std::vector<StorageStatItem>> run_stat_query(std::string_view sql,
                                                               std::string_view error_label) const;
    utils::Result<std::vector<StorageStatItem>> get_device_stats() const;
    utils::Result<std::vector<StorageStatItem>> get_matched_rule_stats() const;

    // Where a stored body path value points, when it names a file of the body directory.
    std::optional<std::filesystem::path> resolve_body_path(std::string_view stored) const;
    const std::filesystem::path& body_dir() const { return body_dir_; }

  private:
    utils::Result<PooledConnection> connection() const;
    utils::Result<std::uint64_t> delete_unsaved_in_batches() const;

    std::shared_ptr<DbPool> pool_;
    std::filesystem::path body_dir_;
};

}  // namespace kestrow::storage
