#include "kestrow/core/layer/hooks/session_write_queue.hpp"

#include <future>

#include "kestrow/core/layer/hooks/session_persistence.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::core {
namespace {

// Hands a completion to `submit` and blocks until the writer reports through it.
template <class Submit>
utils::Result<void> wait_for_outcome(Submit submit) {
    auto promise = std::make_shared<std::promise<utils::Result<void>>>();
    auto outcome = promise->get_future();
    submit([promise](utils::Result<void> result) { promise->set_value(std::move(result)); });
    return outcome.get();
}

// The batch's outcome for row `i`; a store that gave too few outcomes fails the rest.
utils::Result<void> outcome_at(std::vector<utils::Result<void>>& outcomes, std::size_t i,
                               std::string_view what) {
    if (i < outcomes.size())
        return std::move(outcomes[i]);
    return std::unexpected(utils::HttpError::DatabaseError(fmt::format("{} batch gave no outcome", what)));
}

}  // namespace

SessionWriteQueue::SessionWriteQueue(std::shared_ptr<storage::SessionRepository> sessions,
                                     std::shared_ptr<storage::ConnectionRepository> connections)
    : sessions_(std::move(sessions)), connections_(std::move(connections)) {
    writer_ = std::thread([this] { run(); });
}

SessionWriteQueue::~SessionWriteQueue() {
    {
        const std::lock_guard lock(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable())
        writer_.join();
}

void SessionWriteQueue::submit_session(Session session, Connection fallback, Done done) {
    enqueue(Job{std::move(session), std::move(fallback), std::move(done)});
}

void SessionWriteQueue::submit_connection(Connection connection, Done done) {
    enqueue(Job{std::nullopt, std::move(connection), std::move(done)});
}

void SessionWriteQueue::enqueue(Job job) {
    std::size_t queued = 0;
    {
        const std::lock_guard lock(lock_);
        queued_.push_back(std::move(job));
        queued = queued_.size();
    }
    // The writer sleeps only until the first job arrives or, while it gathers, until a batch is
    // full; waking it for every job in between made it switch in and out once per request.
    if (queued == 1 || queued == kFullBatch)
        wake_.notify_one();
}

utils::Result<void> SessionWriteQueue::save_session(Session session, Connection fallback) {
    return wait_for_outcome(
        [&](Done done) { submit_session(std::move(session), std::move(fallback), std::move(done)); });
}

utils::Result<void> SessionWriteQueue::save_connection(Connection connection) {
    return wait_for_outcome([&](Done done) { submit_connection(std::move(connection), std::move(done)); });
}

void SessionWriteQueue::run() {
    std::vector<Job> batch;
    for (;;) {
        {
            std::unique_lock lock(lock_);
            wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
            if (queued_.empty())
                return;  // stopping, and everything queued is written
            // Each commit rewrites the index pages it touches, so rows written together cost far
            // less than rows written one by one: gather what arrives shortly after the first.
            wake_.wait_for(lock, kGatherWindow, [this] { return stopping_ || queued_.size() >= kFullBatch; });
            batch.swap(queued_);
        }
        try {
            write_batch(batch);
        } catch (const std::exception& error) {
            // A repository that throws must not take the writer down; the callers learn of it.
            for (auto& job : batch) {
                if (job.done)
                    job.done(std::unexpected(utils::HttpError::DatabaseError(error.what())));
            }
        }
        batch.clear();
    }
}

void SessionWriteQueue::write_batch(std::vector<Job>& batch) const {
    // Connection rows first: a session of the same batch may need its connection's row.
    std::vector<Connection> connections;
    std::vector<Job*> connection_jobs;
    std::vector<Session> sessions;
    std::vector<Job*> session_jobs;
    for (auto& job : batch) {
        if (!job.session) {
            connections.push_back(std::move(job.connection));
            connection_jobs.push_back(&job);
            continue;
        }
        sessions.push_back(std::move(*job.session));
        session_jobs.push_back(&job);
    }
    if (!connections.empty()) {
        auto outcomes = connections_->save_all(connections);
        for (std::size_t i = 0; i < connection_jobs.size(); ++i) {
            if (auto done = std::exchange(connection_jobs[i]->done, nullptr))
                done(outcome_at(outcomes, i, "connection"));
        }
    }
    if (sessions.empty())
        return;
    auto outcomes = sessions_->save_all(sessions);
    for (std::size_t i = 0; i < session_jobs.size(); ++i) {
        Job& job = *session_jobs[i];
        auto outcome = outcome_at(outcomes, i, "session");
        if (!outcome && is_session_connection_fk_error(outcome.error())) {
            utils::logger()->warn(
                "Session {} hit missing connection FK, recreating connection {} and retrying", sessions[i].id,
                job.connection.id);
            if (auto connection_saved = connections_->save(job.connection); !connection_saved) {
                outcome = std::move(connection_saved);
            } else {
                outcome = sessions_->save(sessions[i]);
            }
        }
        if (auto done = std::exchange(job.done, nullptr))
            done(std::move(outcome));
    }
}

}  // namespace kestrow::core
