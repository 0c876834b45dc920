#include "kestrow/storage/wal_checkpointer.hpp"

#include <sqlite3.h>

#include "storage_log.hpp"

namespace kestrow::storage {

std::expected<std::unique_ptr<WalCheckpointer>, std::string> WalCheckpointer::start(
    const std::filesystem::path& db_path, Limits limits, PauseWriters pause_writers) {
    auto opened = SqliteConnection::open(db_path.string(), false);
    if (!opened)
        return std::unexpected(opened.error());
    if (auto set = opened->execute_batch(fmt::format("PRAGMA busy_timeout = {};", kReaderWaitMs)); !set)
        return std::unexpected(set.error());
    // Reading the mode also opens the log on this connection; a checkpoint on a connection that has
    // not read the file yet does nothing.
    auto mode = opened->query("PRAGMA journal_mode", {}, [](SqliteStatement& row) { return row.text(0); });
    if (!mode)
        return std::unexpected(mode.error());
    if (mode->empty() || mode->front() != "wal")
        return std::unexpected(std::string("the database is not in write-ahead mode"));
    auto page_size = opened->query("PRAGMA page_size", {}, [](SqliteStatement& row) { return row.int64(0); });
    if (!page_size)
        return std::unexpected(page_size.error());
    const std::uintmax_t bytes = page_size->empty() || page_size->front() <= 0
                                     ? 4096
                                     : static_cast<std::uintmax_t>(page_size->front());
    return std::make_unique<WalCheckpointer>(Token{}, std::move(*opened), db_path, limits, bytes,
                                             std::move(pause_writers));
}

WalCheckpointer::WalCheckpointer(Token, SqliteConnection connection, std::filesystem::path db_path,
                                 Limits limits, std::uintmax_t page_size, PauseWriters pause_writers)
    : wal_path_(db_path.string() + "-wal"),
      limits_(limits),
      page_size_(page_size),
      pause_writers_(std::move(pause_writers)),
      connection_(std::move(connection)) {
    thread_ = std::thread([this] { run(); });
}

void WalCheckpointer::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void WalCheckpointer::watch(SqliteConnection& connection) {
    // Replaces SQLite's own hook, which is what runs the automatic checkpoints.
    sqlite3_wal_hook(connection.handle(), &WalCheckpointer::on_commit, this);
}

int WalCheckpointer::on_commit(void* self, sqlite3* /*db*/, const char* /*name*/, int frames) {
    auto& checkpointer = *static_cast<WalCheckpointer*>(self);
    bool wake = false;
    {
        const std::lock_guard lock(checkpointer.mutex_);
        checkpointer.frames_ = frames;
        if (static_cast<std::uintmax_t>(frames) * checkpointer.page_size_ >=
                checkpointer.limits_.passive_after_bytes &&
            !checkpointer.wanted_) {
            checkpointer.wanted_ = true;
            wake = true;
        }
    }
    if (wake)
        checkpointer.wake_.notify_one();
    return SQLITE_OK;
}

std::uintmax_t WalCheckpointer::wal_bytes() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(wal_path_, ec);
    return ec ? 0 : size;
}

bool WalCheckpointer::checkpoint(int mode, bool& complete, int reader_wait_ms) {
    int log_frames = 0;
    int copied = 0;
    int rc = SQLITE_OK;
    {
        const std::lock_guard lock(connection_mutex_);
        sqlite3_busy_timeout(connection_.handle(), reader_wait_ms);
        rc = sqlite3_wal_checkpoint_v2(connection_.handle(), nullptr, mode, &log_frames, &copied);
        sqlite3_busy_timeout(connection_.handle(), kReaderWaitMs);
    }
    complete = rc == SQLITE_OK && copied == log_frames;
    const std::lock_guard lock(mutex_);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        ++counts_.failed;
        detail::log()->warn("Write-ahead log checkpoint failed: {}", sqlite3_errstr(rc));
        return false;
    }
    switch (mode) {
        case SQLITE_CHECKPOINT_PASSIVE:
            ++counts_.passive;
            break;
        case SQLITE_CHECKPOINT_RESTART:
            ++counts_.restart;
            break;
        default:
            ++counts_.truncate;
            break;
    }
    return rc == SQLITE_OK;
}

void WalCheckpointer::run() {
    for (;;) {
        int frames = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, limits_.idle_interval, [this] { return stopping_ || wanted_; });
            if (stopping_)
                return;
            frames = frames_;
            wanted_ = false;
        }
        if (frames == 0) {
            // Nothing written since the log last started over.
            shrink_when_quiet();
            continue;
        }
        check(frames);
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, limits_.min_gap, [this] { return stopping_; }))
            return;
    }
}

void WalCheckpointer::shrink_when_quiet() {
    const auto bytes = wal_bytes();
    if (bytes <= limits_.quiet_above_bytes && bytes <= limits_.truncate_above_bytes)
        return;
    bool complete = false;
    if (pause_writers_) {
        checkpoint_with_writers_held(SQLITE_CHECKPOINT_TRUNCATE, complete);
    } else {
        checkpoint(SQLITE_CHECKPOINT_TRUNCATE, complete);
    }
}

void WalCheckpointer::checkpoint_with_writers_held(int mode, bool& complete) {
    pause_writers_([&] {
        const auto start = std::chrono::steady_clock::now();
        checkpoint(mode, complete, static_cast<int>(limits_.held_reader_wait.count()));
        const auto held =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        const std::lock_guard lock(mutex_);
        counts_.writers_held += held;
    });
}

void WalCheckpointer::check_now() {
    int frames = 0;
    {
        const std::lock_guard lock(mutex_);
        frames = frames_;
    }
    check(frames);
}

void WalCheckpointer::check(int frames) {
    bool complete = false;
    checkpoint(SQLITE_CHECKPOINT_PASSIVE, complete);
    // Even a complete PASSIVE does not let the log start over while the writer is already in its
    // next transaction: it restarts the log only when it begins with every frame copied.
    int mode = 0;
    if (wal_bytes() > limits_.truncate_above_bytes) {
        mode = SQLITE_CHECKPOINT_TRUNCATE;
    } else if (static_cast<std::uintmax_t>(frames) * page_size_ > limits_.truncate_above_bytes / 2) {
        mode = SQLITE_CHECKPOINT_RESTART;
    }
    if (mode != 0 && pause_writers_) {
        // Once more without holding anyone back: it copies what was committed during the first, so
        // that the writers wait below only for the copy of the commit in progress now.
        checkpoint(SQLITE_CHECKPOINT_PASSIVE, complete);
        checkpoint_with_writers_held(mode, complete);
    }
    const std::lock_guard lock(mutex_);
    // Frames seen before this checkpoint are in the database now (or held by a reader).
    if (complete && frames_ == frames)
        frames_ = 0;
}

std::expected<void, std::string> WalCheckpointer::truncate_now() {
    int rc = SQLITE_OK;
    {
        const std::lock_guard lock(connection_mutex_);
        rc = sqlite3_wal_checkpoint_v2(connection_.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                       nullptr);
    }
    const std::lock_guard lock(mutex_);
    if (rc != SQLITE_OK) {
        ++counts_.failed;
        return std::unexpected(std::string(sqlite3_errstr(rc)));
    }
    ++counts_.truncate;
    frames_ = 0;
    return {};
}

WalCheckpointer::Counts WalCheckpointer::counts() const {
    const std::lock_guard lock(mutex_);
    return counts_;
}

}  // namespace kestrow::storage
