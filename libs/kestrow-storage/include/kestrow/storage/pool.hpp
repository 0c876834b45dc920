#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/storage/sqlite_connection.hpp"
#include "kestrow/storage/wal_checkpointer.hpp"

namespace kestrow::storage {

// The database settings of the runtime configuration that the pool uses.
struct DbPoolSettings {
    // Connections opened at start and the most ever open; every one is kept open so that a
    // request never pays for opening the file and running the per-connection statements.
    std::uint32_t pool_max_size{16};
    // Longest wait for a free connection (and for the pool's start).
    std::uint64_t connection_timeout_secs{30};
    // Whether pending schema migrations are applied at start.
    bool run_migrations{true};
    // When the write-ahead log is checkpointed, and its bound.
    WalCheckpointer::Limits wal{};
};

// New-connection hook of the pool: runs the per-connection statements. Write-ahead logging
// is stored in the file; the busy time-out, synchronous mode, foreign-key enforcement and the
// journal size limit hold per connection, which is why every new connection runs the whole batch.
// The limit cuts the write-ahead log back to 64 MiB whenever a checkpoint empties it: under steady
// recording it otherwise keeps the size of its largest burst on disk for good (the writer has the
// log's bound as its limit instead, see DbPool::open). The page size comes
// first because it only counts while the file is still empty: a new database gets 16 KiB pages
// (fewer, shallower index pages for the wide session rows), an existing one keeps its own.
struct SqliteConnectionCustomizer {
    static constexpr std::string_view kName = "SqliteConnectionCustomizer";
    // The journal size limit of kStatements.
    static constexpr std::uintmax_t kLogLimitBytes = 67108864;
    static constexpr std::string_view kStatements =
        "PRAGMA page_size = 16384;"
        "PRAGMA journal_mode = WAL;"
        "PRAGMA busy_timeout = 5000;"
        "PRAGMA synchronous = NORMAL;"
        "PRAGMA foreign_keys = ON;"
        "PRAGMA journal_size_limit = 67108864;";
    // Run after the batch on the connection that writes recorded sessions: a page cache of 64 MiB
    // holds every page a batch of rows and their index entries touch, so a commit never spills
    // pages to the log in the middle of a batch, and the hot index pages stay cached between batches.
    static constexpr std::string_view kWriterStatements = "PRAGMA cache_size = -65536;";

    std::expected<void, std::string> on_acquire(SqliteConnection& connection) const;
};

class DbPool;

// A connection on loan from the pool; it goes back when this object goes.
class PooledConnection {
  public:
    PooledConnection(std::shared_ptr<DbPool> pool, std::unique_ptr<SqliteConnection> connection,
                     bool writer = false)
        : pool_(std::move(pool)), connection_(std::move(connection)), writer_(writer) {}
    PooledConnection(PooledConnection&&) noexcept = default;
    // Gives back the connection held so far before taking the other one.
    PooledConnection& operator=(PooledConnection&& other) noexcept;
    ~PooledConnection();

    SqliteConnection& operator*() const { return *connection_; }
    SqliteConnection* operator->() const { return connection_.get(); }

  private:
    std::shared_ptr<DbPool> pool_;
    std::unique_ptr<SqliteConnection> connection_;
    bool writer_{false};
};

// A fixed set of open connections to one database file, each lent to one operation at a
// time. Blocking: call it from a blocking pool or a command handler, never from an I/O thread.
class DbPool : public std::enable_shared_from_this<DbPool> {
  public:
    // Opens `size` connections, each running the customizer's batch. Fails with the last
    // connection error when they cannot all be opened.
    static std::expected<std::shared_ptr<DbPool>, std::string> open(
        const std::filesystem::path& db_path, std::uint32_t size, std::chrono::milliseconds timeout,
        WalCheckpointer::Limits wal = WalCheckpointer::Limits{});

    // Waits up to the pool's time-out for a free connection.
    std::expected<PooledConnection, std::string> get();
    // The connection that writes recorded sessions and connections, with a large page cache. All
    // those writes go through this one connection: SQLite lets one writer in at a time anyway, and a
    // connection drops its whole cache when another one has changed the file. Waits up to the time-out
    // while another save holds it.
    std::expected<PooledConnection, std::string> writer();

    // Checkpoints the write-ahead log for all the pool's connections; none of them runs one itself.
    // Null only when its connection could not be opened; the connections then checkpoint as SQLite
    // does by default.
    WalCheckpointer* checkpointer() const { return checkpointer_.get(); }

    std::uint32_t size() const { return size_; }
    std::chrono::milliseconds timeout() const { return timeout_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    friend class PooledConnection;
    struct Token {};

  public:
    DbPool(Token, std::filesystem::path path, std::uint32_t size, std::chrono::milliseconds timeout)
        : path_(std::move(path)), size_(size), timeout_(timeout) {}
    // Stops the checkpointer before the connections close.
    ~DbPool();

  private:
    void give_back(std::unique_ptr<SqliteConnection> connection, bool writer);
    // Runs `step` while holding the writer connection back from everyone else.
    bool with_writer_held(const std::function<void()>& step);

    std::filesystem::path path_;
    std::uint32_t size_;
    std::chrono::milliseconds timeout_;
    // Before the connections, so that it goes after them: their commit hooks point at it.
    std::unique_ptr<WalCheckpointer> checkpointer_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<SqliteConnection>> idle_;
    // The writer while nobody holds it; not counted in `size_`.
    std::unique_ptr<SqliteConnection> writer_;
    std::condition_variable writer_free_;
    // Set while the checkpointer waits for the writer: it gets the writer next, so that a writer
    // taking the connection back at once after each batch cannot keep it away for good.
    bool checkpoint_waiting_{false};
};

// Opens the pool on the database file (creating the file and its directory, both private to
// the user) and, when `run_migrations` is set, brings the schema up to date.
std::expected<std::shared_ptr<DbPool>, std::string> init_db_pool_with_config(
    const std::filesystem::path& db_path, const DbPoolSettings& settings);

}  // namespace kestrow::storage
