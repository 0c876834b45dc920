#include "kestrow/storage/pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "kestrow/storage/schema.hpp"
#include "kestrow/utils/private_files.hpp"
#include "kestrow/utils/utf8.hpp"
#include "storage_log.hpp"

namespace kestrow::storage {

std::expected<void, std::string> SqliteConnectionCustomizer::on_acquire(SqliteConnection& connection) const {
    return connection.execute_batch(kStatements);
}

PooledConnection::~PooledConnection() {
    if (pool_ && connection_)
        pool_->give_back(std::move(connection_), writer_);
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        if (pool_ && connection_)
            pool_->give_back(std::move(connection_), writer_);
        pool_ = std::move(other.pool_);
        connection_ = std::move(other.connection_);
        writer_ = other.writer_;
    }
    return *this;
}

std::expected<std::shared_ptr<DbPool>, std::string> DbPool::open(const std::filesystem::path& db_path,
                                                                 std::uint32_t size,
                                                                 std::chrono::milliseconds timeout,
                                                                 WalCheckpointer::Limits wal) {
    if (size == 0)
        return std::unexpected(std::string("pool size must be at least 1"));
    if (timeout.count() <= 0)
        return std::unexpected(std::string("connection timeout must be at least 1"));
    auto pool = std::make_shared<DbPool>(Token{}, db_path, size, timeout);
    const SqliteConnectionCustomizer customizer;
    std::string last_error;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pool->writer_) {
        auto opened = SqliteConnection::open(db_path.string());
        if (opened) {
            auto customized = customizer.on_acquire(*opened);
            const bool for_writer = pool->idle_.size() == size;
            if (customized && for_writer)
                customized = opened->execute_batch(SqliteConnectionCustomizer::kWriterStatements);
            if (customized && for_writer) {
                // The writer is the connection that starts the log over; at each restart it would
                // cut the file back to the per-connection limit and grow it again right after.
                // Up to the bound it keeps the file's blocks; the checkpointer empties the log
                // once the store is quiet.
                customized = opened->execute_batch(
                    fmt::format("PRAGMA journal_size_limit = {};",
                                std::max<std::uintmax_t>(wal.truncate_above_bytes,
                                                         SqliteConnectionCustomizer::kLogLimitBytes)));
            }
            if (customized) {
                auto connection = std::make_unique<SqliteConnection>(std::move(*opened));
                if (for_writer) {
                    pool->writer_ = std::move(connection);
                } else {
                    pool->idle_.push_back(std::move(connection));
                }
                continue;
            } else {
                last_error = customized.error();
                detail::log()->error("{}: connection setup failed: {}", SqliteConnectionCustomizer::kName,
                                     last_error);
            }
        } else {
            last_error = opened.error();
        }
        // Only a lock held by someone else can pass; anything else (file not writable, not a
        // database) fails at once. A lock gets more tries until the time-out.
        const bool transient =
            last_error.find("locked") != std::string::npos || last_error.find("busy") != std::string::npos;
        if (!transient)
            return std::unexpected(last_error);
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(fmt::format("timed out opening database connections: {}", last_error));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    DbPool* raw = pool.get();
    auto checkpointer = WalCheckpointer::start(
        db_path, wal, [raw](const std::function<void()>& step) { return raw->with_writer_held(step); });
    if (checkpointer) {
        pool->checkpointer_ = std::move(*checkpointer);
        for (auto& connection : pool->idle_)
            pool->checkpointer_->watch(*connection);
        pool->checkpointer_->watch(*pool->writer_);
    } else {
        detail::log()->warn("Write-ahead log checkpoints stay with the writers: {}", checkpointer.error());
    }
    return pool;
}

std::expected<PooledConnection, std::string> DbPool::get() {
    std::unique_lock lock(mutex_);
    if (!available_.wait_for(lock, timeout_, [&] { return !idle_.empty(); })) {
        return std::unexpected(std::string("timed out waiting for connection"));
    }
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    return PooledConnection(shared_from_this(), std::move(connection));
}

DbPool::~DbPool() {
    if (checkpointer_)
        checkpointer_->stop();
}

bool DbPool::with_writer_held(const std::function<void()>& step) {
    std::unique_ptr<SqliteConnection> held;
    {
        std::unique_lock lock(mutex_);
        checkpoint_waiting_ = true;
        const bool free = writer_free_.wait_for(lock, timeout_, [&] { return writer_ != nullptr; });
        checkpoint_waiting_ = false;
        if (!free) {
            writer_free_.notify_all();
            return false;
        }
        held = std::move(writer_);
    }
    step();
    give_back(std::move(held), true);
    return true;
}

std::expected<PooledConnection, std::string> DbPool::writer() {
    std::unique_lock lock(mutex_);
    if (!writer_free_.wait_for(lock, timeout_, [&] { return writer_ != nullptr && !checkpoint_waiting_; })) {
        return std::unexpected(std::string("timed out waiting for the writer connection"));
    }
    return PooledConnection(shared_from_this(), std::move(writer_), true);
}

void DbPool::give_back(std::unique_ptr<SqliteConnection> connection, bool writer) {
    {
        const std::lock_guard lock(mutex_);
        if (writer) {
            writer_ = std::move(connection);
        } else {
            idle_.push_back(std::move(connection));
        }
    }
    if (writer) {
        // The checkpointer and a save may both wait; each checks its own condition.
        writer_free_.notify_all();
    } else {
        available_.notify_one();
    }
}

std::expected<std::shared_ptr<DbPool>, std::string> init_db_pool_with_config(
    const std::filesystem::path& db_path, const DbPoolSettings& settings) {
    if (db_path.has_parent_path()) {
        if (auto created = utils::create_private_directories(db_path.parent_path()); !created) {
            return std::unexpected(created.error());
        }
    }
    if (!utils::check_utf8(std::string_view(db_path.native())))
        return std::unexpected(std::string("Invalid database path"));
    // Create the file ourselves so that it starts out private; SQLite gives its -wal and -shm
    // files the mode of the database file.
    if (auto made = utils::ensure_private_file(db_path); !made)
        return std::unexpected(made.error());

    // Cap absurd values so that the deadline arithmetic cannot overflow (a day is plenty).
    const auto timeout =
        std::chrono::seconds(std::min<std::uint64_t>(settings.connection_timeout_secs, 86400));
    auto pool = DbPool::open(db_path, settings.pool_max_size,
                             std::chrono::duration_cast<std::chrono::milliseconds>(timeout), settings.wal);
    if (!pool)
        return std::unexpected(pool.error());

    if (settings.run_migrations) {
        auto connection = (*pool)->get();
        if (!connection)
            return std::unexpected(connection.error());
        auto applied = run_pending_migrations(**connection);
        if (!applied)
            return std::unexpected(fmt::format("Failed to run migrations: {}", applied.error()));
        detail::log()->info("Database migrations completed");
    }
    detail::log()->info("Database initialized at: {} (pool_size: {}, timeout: {}s)", db_path.string(),
                        settings.pool_max_size, settings.connection_timeout_secs);
    return pool;
}

}  // namespace kestrow::storage
