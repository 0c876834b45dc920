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
#include <thread>

#include "kestrow/storage/sqlite_connection.hpp"

namespace kestrow::storage {

// Copies the write-ahead log back into the database file on a connection and a thread of its own,
// so that no commit ever runs a checkpoint or its fsync. Connections that report to it (`watch`) run
// no automatic checkpoint of their own.
//
// After a commit leaves at least `passive_frames` frames in the log, and after a quiet interval with
// frames left, it runs a PASSIVE checkpoint: it copies what is committed without blocking anyone.
// A writer that never pauses keeps adding frames meanwhile, so the log would never be found fully
// copied and would never start over. Therefore, when the log has grown past `truncate_above_bytes`,
// the checkpointer holds the writers back (`pause_writers`) for a TRUNCATE checkpoint, which copies
// what the last PASSIVE left, waits for readers (at most the busy time-out) and empties the file;
// when the frames not yet copied pass half that size, it holds them back for a RESTART checkpoint,
// after which the next writer reuses the log from its start. The file thus stays near the bound; a
// single transaction larger than it still goes whole into the log first. When the store goes quiet
// a log larger than `quiet_above_bytes` is emptied.
class WalCheckpointer {
  public:
    struct Limits {
        // A commit that leaves this many bytes of frames in the log wakes the checkpointer.
        std::uintmax_t passive_after_bytes{32ULL * 1024 * 1024};
        // The bound on the log file. Larger means fewer checkpoints, and an index page changed by
        // several batches is copied back once rather than once per batch.
        // With 16 KiB pages a batch of 4,096 rows into a table of half a million touches most
        // pages of the two indexes on random ids: some 60 MiB of log per batch. Each restart holds
        // the writers back for the copy of the last batch and a sync, so the bound sets how often
        // they wait.
        std::uintmax_t truncate_above_bytes{1024ULL * 1024 * 1024};
        // Once nothing has been committed for an idle interval, a log larger than this is emptied
        // (TRUNCATE). During steady recording the writer keeps the file up to the bound and writes
        // over its blocks, which costs far less than growing it anew after every restart.
        std::uintmax_t quiet_above_bytes{64ULL * 1024 * 1024};
        std::chrono::milliseconds idle_interval{1000};
        // Between two checkpoints, so that many small commits do not mean an fsync each.
        std::chrono::milliseconds min_gap{100};
        // How long a checkpoint that holds the writers back waits for readers of older frames (a
        // page of sessions, statistics over every row). Past it the checkpoint gives up, the log
        // grows on, and the next one tries again: the proxy waits for the writer, so a long read
        // must not hold the writer back.
        std::chrono::milliseconds held_reader_wait{50};
    };

    // What the checkpointer has done so far.
    struct Counts {
        std::uint64_t passive{0};
        std::uint64_t restart{0};
        std::uint64_t truncate{0};
        std::uint64_t failed{0};
        // Time the writers were held back, in total.
        std::chrono::microseconds writers_held{0};
    };

    // Runs the given step while no writer writes; false when the writers could not be held back.
    using PauseWriters = std::function<bool(const std::function<void()>&)>;

    // Opens its own connection to the database at `db_path` (already in write-ahead mode) and
    // starts the thread.
    static std::expected<std::unique_ptr<WalCheckpointer>, std::string> start(
        const std::filesystem::path& db_path, Limits limits, PauseWriters pause_writers);

    // Stops the thread after the checkpoint in progress, if any. Idempotent.
    void stop();
    ~WalCheckpointer() { stop(); }
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Turns off the connection's own automatic checkpoints and has its commits reported here. The
    // checkpointer must outlive the connection.
    void watch(SqliteConnection& connection);

    // One round of what the thread does after a commit (PASSIVE, then RESTART or TRUNCATE as told
    // above), on the calling thread; for tests.
    void check_now();

    // Runs a TRUNCATE checkpoint now, on the calling thread (waiting for writers and readers up to
    // the busy time-out); for shutdown and tests.
    std::expected<void, std::string> truncate_now();

    Counts counts() const;
    const std::filesystem::path& wal_path() const { return wal_path_; }

  private:
    struct Token {};

  public:
    WalCheckpointer(Token, SqliteConnection connection, std::filesystem::path db_path, Limits limits,
                    std::uintmax_t page_size, PauseWriters pause_writers);

  private:
    static int on_commit(void* self, sqlite3* db, const char* name, int frames);
    void run();
    void check(int frames);
    // Empties the log once the store is quiet and the file is larger than the quiet size.
    void shrink_when_quiet();
    // TRUNCATE with the writers held back; counts the time they waited.
    void checkpoint_with_writers_held(int mode, bool& complete);
    // One checkpoint of the given mode on the own connection; false when SQLite reported an error.
    // `complete` tells whether every frame of the log is now in the database.
    // How long a checkpoint that holds nobody back waits for readers, in milliseconds.
    static constexpr int kReaderWaitMs = 5000;
    // `reader_wait_ms`: how long a mode that waits for readers (RESTART, TRUNCATE) may wait.
    bool checkpoint(int mode, bool& complete, int reader_wait_ms = kReaderWaitMs);
    std::uintmax_t wal_bytes() const;

    std::filesystem::path wal_path_;
    Limits limits_;
    std::uintmax_t page_size_;
    PauseWriters pause_writers_;
    // Guards the own connection: the thread and truncate_now take turns.
    std::mutex connection_mutex_;
    SqliteConnection connection_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_{false};
    bool wanted_{false};
    int frames_{0};
    Counts counts_;
    std::thread thread_;
};

}  // namespace kestrow::storage
