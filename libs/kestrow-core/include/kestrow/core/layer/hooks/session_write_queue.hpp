#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kestrow/core/process_info.hpp"
#include "kestrow/core/storage/connection_repository.hpp"
#include "kestrow/core/storage/session_repository.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::core {

// Funnels every save of sessions and connections into one writer thread. Many connections finish
// sessions at once; separate writers fought over the database's single write lock, slept in its busy
// handler and held blocking-pool threads meanwhile, so throughput fell as load rose. Here the writer
// gathers what is queued within a short window, saves the connection rows, then the sessions of that batch in
// one transaction, and hands each caller the outcome of its own row. Nothing is dropped or merged, and a
// queued job is still written when the queue is destroyed.
//
// A session is turned into the row the store writes (`SessionRepository::prepare`) on the caller's thread,
// so that the writer only writes. The queue holds at most `max_queued_bytes` of rows (those being written
// included). A job that does not fit waits, in call order, until written rows make room; its `admitted`
// callback runs then (at once when it fits), so a caller that waits for it is held back while the store is
// behind: back-pressure, never a dropped row. A single row larger than the bound is taken in alone.
class SessionWriteQueue {
  public:
    using Done = std::function<void(utils::Result<void>)>;
    using Admitted = std::function<void()>;
    // The time jobs are stamped and gathered by: the steady clock, or a test's own.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The writer commits once the oldest queued job has waited this long, or once this many are
    // queued. Rows are written after their answers went out, so a process killed outright loses
    // what waits here and what is being written: this bound keeps that to about 20 ms of answered
    // traffic. Commits do not sync the file (WAL, synchronous NORMAL), so committing this often
    // costs little; every commit does rewrite each index page its rows touch (session ids are
    // random), which is why rows are still gathered rather than written one by one.
    static constexpr std::chrono::milliseconds kCommitWithin{10};
    static constexpr std::size_t kFullBatch = 4096;
    static constexpr std::size_t kDefaultMaxQueuedBytes = 32ULL * 1024 * 1024;

    SessionWriteQueue(std::shared_ptr<storage::SessionRepository> sessions,
                      std::shared_ptr<storage::ConnectionRepository> connections,
                      std::size_t max_queued_bytes = kDefaultMaxQueuedBytes, Clock clock = {});
    ~SessionWriteQueue();
    SessionWriteQueue(const SessionWriteQueue&) = delete;
    SessionWriteQueue& operator=(const SessionWriteQueue&) = delete;

    // Queues the session; when its save fails only because its connection row is missing, `fallback`
    // is saved and the session tried once more. `done` runs on the writer thread with the outcome.
    // `admitted` runs once the queue has taken the job in (on this thread or the writer's).
    void submit_session(Session&& session, Connection&& fallback, Done done, Admitted admitted = {});
    // Queues the connection row (counted against the bound like a session).
    void submit_connection(Connection connection, Done done, Admitted admitted = {});
    // Queues the naming of a client process found after rows of its connection were queued: written
    // after them, it names the process on the connection's stored rows that name none
    // (SessionRepository::fill_client_process, ConnectionRepository::fill_client_process).
    void submit_client_process(std::string connection_id, ProcessInfo process, Done done);

    // The same, waiting for the outcome (for callers that may block).
    utils::Result<void> save_session(Session session, Connection fallback);
    utils::Result<void> save_connection(Connection connection);

    // Blocks until every job queued before the call has been written (whatever its outcome), or
    // until `limit` has passed; false then. Jobs queued meanwhile are not waited for.
    bool wait_until_written(std::chrono::milliseconds limit) const;

    // Bytes of the rows taken in and not yet written, and the jobs waiting for room.
    std::size_t queued_bytes() const;
    std::size_t waiting_jobs() const;
    std::size_t max_queued_bytes() const { return max_queued_bytes_; }

  private:
    struct Job {
        std::unique_ptr<storage::PreparedSession> session;
        Connection connection;  // the fallback of a session, or the row itself
        Done done;
        Admitted admitted;
        std::size_t bytes = 0;
        // A client process to name on the rows of `connection_id`; no session and no connection row then.
        struct ProcessFill {
            std::string connection_id;
            ProcessInfo process;
        };
        std::optional<ProcessFill> process_fill;
        // When it was handed in, by the queue's clock.
        std::chrono::steady_clock::time_point submitted_at{};
    };

    void run();
    // Under `lock_`: waits until the queued jobs are due for a commit (or the writer must stop).
    void gather_locked(std::unique_lock<std::mutex>& lock);
    void enqueue(Job job);
    // Moves waiting jobs that now fit into the queue; their callbacks go to `admitted`.
    void admit_waiting_locked(std::vector<Admitted>& admitted);
    void write_batch(std::vector<Job>& batch) const;
    utils::Result<void> fill_client_process(const Job::ProcessFill& fill) const;
    // Every so many written sessions, drops the oldest unmarked ones beyond the stored-session limit.
    void keep_within_limit(std::size_t sessions_written);

    std::shared_ptr<storage::SessionRepository> sessions_;
    std::shared_ptr<storage::ConnectionRepository> connections_;
    const std::size_t max_queued_bytes_;
    const Clock clock_;
    // Sessions written since the store was last held to its limit; the first batch checks at once.
    std::size_t written_since_trim_{std::numeric_limits<std::size_t>::max() / 2};
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> queued_;
    std::deque<Job> waiting_;
    std::size_t queued_bytes_ = 0;
    // Jobs handed in and jobs written so far; jobs are written in the order they were handed in.
    std::uint64_t submitted_ = 0;
    std::uint64_t written_ = 0;
    mutable std::condition_variable written_wake_;
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace kestrow::core
