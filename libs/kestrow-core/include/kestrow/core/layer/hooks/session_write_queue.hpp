#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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
class SessionWriteQueue {
  public:
    using Done = std::function<void(utils::Result<void>)>;

    // After the first job arrives the writer waits this long, or until this many are queued, before
    // writing them in one transaction. Far below the five seconds a save may take.
    static constexpr std::chrono::milliseconds kGatherWindow{20};
    static constexpr std::size_t kFullBatch = 512;

    SessionWriteQueue(std::shared_ptr<storage::SessionRepository> sessions,
                      std::shared_ptr<storage::ConnectionRepository> connections);
    ~SessionWriteQueue();
    SessionWriteQueue(const SessionWriteQueue&) = delete;
    SessionWriteQueue& operator=(const SessionWriteQueue&) = delete;

    // Queues the session; when its save fails only because its connection row is missing, `fallback`
    // is saved and the session tried once more. `done` runs on the writer thread with the outcome.
    void submit_session(Session session, Connection fallback, Done done);
    // Queues the connection row.
    void submit_connection(Connection connection, Done done);

    // The same, waiting for the outcome (for callers that may block).
    utils::Result<void> save_session(Session session, Connection fallback);
    utils::Result<void> save_connection(Connection connection);

  private:
    struct Job {
        std::optional<Session> session;
        Connection connection;  // the fallback of a session, or the row itself
        Done done;
    };

    void run();
    void enqueue(Job job);
    void write_batch(std::vector<Job>& batch) const;

    std::shared_ptr<storage::SessionRepository> sessions_;
    std::shared_ptr<storage::ConnectionRepository> connections_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Job> queued_;
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace kestrow::core
