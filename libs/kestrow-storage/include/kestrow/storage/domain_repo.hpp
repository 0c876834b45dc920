#pragma once

#include <filesystem>
#include <memory>

#include "kestrow/core/storage/connection_repository.hpp"
#include "kestrow/core/storage/session_repository.hpp"
#include "kestrow/storage/connection_repo.hpp"
#include "kestrow/storage/records.hpp"
#include "kestrow/storage/session_repo.hpp"

namespace kestrow::storage {

// Bodies of this many bytes and more go to body files; smaller ones stay in the row as base64.
inline constexpr std::size_t kInlineBodyLimit = 65536;

// A session turned into its row ahead of the write. Bodies that go to body files (large in-memory
// bodies, capture files outside the body directory) are kept aside and written by the save, since
// writing them blocks.
class SqlitePreparedSession final : public core::storage::PreparedSession {
  public:
    const std::string& id() const override { return record.id; }
    std::size_t size_bytes() const override;

    SessionRecord record;
    std::optional<core::BodyStorage> request_body_for_file;
    std::optional<core::BodyStorage> response_body_for_file;
};

// The session store over SQLite: turns sessions into rows and back, decides where each body
// is kept, and leaves every statement to the record repository.
class SqliteSessionRepository final : public core::storage::SessionRepository {
  public:
    // `body_dir` is the body cache directory (created, private to the user, when missing).
    SqliteSessionRepository(std::shared_ptr<DbPool> pool, std::filesystem::path body_dir);

    utils::Result<void> save(const core::Session& session) const override;
    // One transaction for the whole batch.
    std::vector<utils::Result<void>> save_all(std::span<const core::Session> sessions) const override;
    std::unique_ptr<core::storage::PreparedSession> prepare(core::Session&& session) const override;
    // One transaction for the whole batch; the body files are written before it begins.
    std::vector<utils::Result<void>> save_prepared(
        std::span<const core::storage::PreparedSession* const> prepared) const override;
    utils::Result<std::optional<core::Session>> find_by_id(std::string_view id) const override;
    utils::Result<std::vector<core::Session>> find_by_connection_id(
        std::string_view connection_id) const override;
    utils::Result<void> update(const core::Session& session) const override;
    utils::Result<void> delete_session(std::string_view id) const override;
    utils::Result<core::SessionListResponse> list_sessions(
        const std::optional<core::SessionFilter>& filter) const override;
    // Written straight from the rows: stored JSON columns already in the writer's form are copied
    // into the text instead of being read and written again.
    utils::Result<std::string> list_sessions_json(
        const std::optional<core::SessionFilter>& filter) const override;
    utils::Result<core::storage::SessionWalkPage> list_sessions_after(
        const std::optional<core::storage::SessionListPosition>& after, std::uint64_t limit) const override;
    utils::Result<std::vector<core::StatItem>> get_domain_stats() const override;
    utils::Result<std::vector<core::StatItem>> get_process_stats() const override;
    utils::Result<std::vector<core::StatItem>> get_device_stats() const override;
    utils::Result<std::vector<core::StatItem>> get_matched_rule_stats() const override;
    utils::Result<std::vector<core::StatItem>> get_dns_source_stats() const override;
    utils::Result<std::vector<std::uint8_t>> get_session_body(std::string_view id,
                                                              core::BodyType which) const override;
    utils::Result<void> update_session_info(std::string_view id, core::SessionUpdate update) const override;
    utils::Result<void> fill_client_process(std::string_view connection_id,
                                            const platform::ProcessInfo& process) const override;
    utils::Result<void> clear() const override;
    utils::Result<std::uint64_t> delete_unsaved() const override;
    utils::Result<std::vector<std::string>> list_all_connection_ids() const override;
    utils::Result<std::vector<std::string>> list_unsaved_connection_ids() const override;
    utils::Result<std::uint64_t> delete_all() const override;
    utils::Result<std::uint64_t> cleanup_orphaned_body_files(std::uint64_t max_age_secs) const override;
    utils::Result<void> cleanup_on_shutdown() const override;
    utils::Result<std::uint64_t> trim_unsaved_to(std::uint64_t keep) const override;
    utils::Result<bool> reclaim_free_space() const override;
    // The files of body_cache that no row names, left by a run that was killed (see the record
    // repository); run before any exchange of this run writes one.
    utils::Result<std::uint64_t> remove_unnamed_body_files(
        std::filesystem::file_time_type written_before) const {
        return records_.remove_unnamed_body_files(written_before);
    }

    // The row a session is stored as (writes body files for large bodies).
    utils::Result<SessionRecord> to_record(const core::Session& session) const;
    // A stored row as a session; fails only on unreadable header columns.
    utils::Result<core::Session> to_entity(const SessionRecord& record) const;
    // A stored row as its list form; never fails.
    static core::SessionSummary record_to_summary(const SessionRecord& record);

    const SqliteSessionRecordRepository& records() const { return records_; }

  private:
    struct StoredBody {
        std::string kind;
        std::optional<std::string> path;
        std::optional<std::string> inline_text;
    };
    utils::Result<StoredBody> prepare_body_storage(const core::BodyStorage& body) const;
    // The row without blocking, made in `prepared` from the session's values (moved out of it):
    // large bodies are left in the result for the save to write.
    void prepare_row(core::Session& s, SqlitePreparedSession& prepared) const;
    // Writes the bodies kept aside into body files and fills the row's body columns.
    utils::Result<SessionRecord> finish_row(const SqlitePreparedSession& prepared) const;
    core::BodyStorage read_body(const std::string& kind, const std::optional<std::string>& inline_text,
                                const std::optional<std::string>& path) const;

    SqliteSessionRecordRepository records_;
    std::filesystem::path body_dir_;
};

// The connection store over SQLite.
class SqliteConnectionRepository final : public core::storage::ConnectionRepository {
  public:
    explicit SqliteConnectionRepository(std::shared_ptr<DbPool> pool) : records_(std::move(pool)) {}

    utils::Result<void> save(const core::Connection& connection) const override;
    std::vector<utils::Result<void>> save_all(std::span<const core::Connection> connections) const override;
    utils::Result<std::optional<core::Connection>> find_by_id(std::string_view id) const override;
    utils::Result<void> update_state(std::string_view id, core::ConnectionState state) const override;
    utils::Result<void> close(std::string_view id, std::optional<core::CloseReason> reason,
                              std::optional<std::string> message) const override;
    utils::Result<std::vector<core::Connection>> list_active() const override;
    utils::Result<void> update_server_addr(std::string_view id,
                                           const boost::asio::ip::tcp::endpoint& address) const override;
    utils::Result<void> fill_client_process(std::string_view id,
                                            const platform::ProcessInfo& process) const override;
    utils::Result<std::vector<core::Connection>> list_all() const override;
    utils::Result<std::uint64_t> delete_if_orphaned(const std::vector<std::string>& ids) const override;

    static ConnectionRecord to_record(const core::Connection& connection);
    static utils::Result<core::Connection> to_entity(const ConnectionRecord& record);

  private:
    SqliteConnectionRecordRepository records_;
};

}  // namespace kestrow::storage
