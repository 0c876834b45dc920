#include "kestrow/core/layer/hooks/session_write_queue.hpp"

#include <algorithm>
#include <future>

#include "kestrow/core/layer/hooks/session_persistence.hpp"
#include "kestrow/core/recording_status.hpp"
#include "kestrow/core/stored_session_limit.hpp"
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

namespace {
// What a connection row counts against the queue's bound: small and nearly constant.
constexpr std::size_t kQueuedConnectionRowBytes = sizeof(Connection) + 256;
}  // namespace

SessionWriteQueue::SessionWriteQueue(std::shared_ptr<storage::SessionRepository> sessions,
                                     std::shared_ptr<storage::ConnectionRepository> connections,
                                     std::size_t max_queued_bytes)
    : sessions_(std::move(sessions)),
      connections_(std::move(connections)),
      max_queued_bytes_(max_queued_bytes) {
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

void SessionWriteQueue::submit_session(Session&& session, Connection&& fallback, Done done,
                                       Admitted admitted) {
    // The row's text forms are made here, on the caller's thread, not on the writer's.
    auto prepared = sessions_->prepare(std::move(session));
    const auto bytes = prepared->size_bytes() + kQueuedConnectionRowBytes;
    enqueue(Job{std::move(prepared), std::move(fallback), std::move(done), std::move(admitted), bytes, {}});
}

void SessionWriteQueue::submit_connection(Connection connection, Done done, Admitted admitted) {
    enqueue(Job{
        nullptr, std::move(connection), std::move(done), std::move(admitted), kQueuedConnectionRowBytes, {}});
}

void SessionWriteQueue::submit_client_process(std::string connection_id, platform::ProcessInfo process,
                                              Done done) {
    enqueue(Job{nullptr,
                {},
                std::move(done),
                {},
                kQueuedConnectionRowBytes,
                Job::ProcessFill{std::move(connection_id), std::move(process)}});
}

void SessionWriteQueue::enqueue(Job job) {
    Admitted admitted;
    std::size_t queued = 0;
    {
        const std::lock_guard lock(lock_);
        ++submitted_;
        // Behind any job already waiting, so that rows keep the order of the calls.
        const bool fits = queued_bytes_ == 0 || queued_bytes_ + job.bytes <= max_queued_bytes_;
        if (!waiting_.empty() || !fits) {
            waiting_.push_back(std::move(job));
            if (waiting_.size() == 1)
                wake_.notify_one();  // a gathering writer need not wait any longer
            return;
        }
        queued_bytes_ += job.bytes;
        admitted = std::move(job.admitted);
        queued_.push_back(std::move(job));
        queued = queued_.size();
    }
    // The writer sleeps only until the first job arrives or, while it gathers, until a batch is
    // full; waking it for every job in between made it switch in and out once per request.
    if (queued == 1 || queued == kFullBatch)
        wake_.notify_one();
    if (admitted)
        admitted();
}

void SessionWriteQueue::admit_waiting_locked(std::vector<Admitted>& admitted) {
    while (!waiting_.empty()) {
        Job& next = waiting_.front();
        if (queued_bytes_ != 0 && queued_bytes_ + next.bytes > max_queued_bytes_)
            return;
        queued_bytes_ += next.bytes;
        if (next.admitted)
            admitted.push_back(std::move(next.admitted));
        queued_.push_back(std::move(next));
        waiting_.pop_front();
    }
}

bool SessionWriteQueue::wait_until_written(std::chrono::milliseconds limit) const {
    std::unique_lock lock(lock_);
    const auto ticket = submitted_;
    return written_wake_.wait_for(lock, limit, [&] { return written_ >= ticket; });
}

std::size_t SessionWriteQueue::queued_bytes() const {
    const std::lock_guard lock(lock_);
    return queued_bytes_;
}

std::size_t SessionWriteQueue::waiting_jobs() const {
    const std::lock_guard lock(lock_);
    return waiting_.size();
}

utils::Result<void> SessionWriteQueue::save_session(Session session, Connection fallback) {
    return wait_for_outcome(
        [&](Done done) { submit_session(std::move(session), std::move(fallback), std::move(done)); });
}

utils::Result<void> SessionWriteQueue::save_connection(Connection connection) {
    return wait_for_outcome([&](Done done) { submit_connection(std::move(connection), std::move(done)); });
}

namespace {

void report_recording(const std::optional<utils::HttpError>& failure, bool saved_any) {
    if (failure)
        recording_status().report_failure(*failure);
    else if (saved_any)
        recording_status().report_success();
}

}  // namespace

void SessionWriteQueue::run() {
    std::vector<Job> batch;
    for (;;) {
        std::size_t batch_bytes = 0;
        {
            std::unique_lock lock(lock_);
            wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
            if (queued_.empty())
                return;  // stopping, and everything is written: with nothing queued, nothing waits for room
            // Each commit rewrites the index pages it touches, so rows written together cost far
            // less than rows written one by one: gather what arrives shortly after the first.
            // A queue full in bytes gets nothing more by waiting: rows wait for room instead.
            wake_.wait_for(lock, kGatherWindow,
                           [this] { return stopping_ || queued_.size() >= kFullBatch || !waiting_.empty(); });
            const auto take = std::min(queued_.size(), kFullBatch);
            for (std::size_t i = 0; i < take; ++i) {
                batch_bytes += queued_.front().bytes;
                batch.push_back(std::move(queued_.front()));
                queued_.pop_front();
            }
        }
        try {
            write_batch(batch);
        } catch (const std::exception& error) {
            // A repository that throws must not take the writer down; the callers learn of it.
            recording_status().report_failure(utils::HttpError::DatabaseError(error.what()));
            for (auto& job : batch) {
                if (job.done)
                    job.done(std::unexpected(utils::HttpError::DatabaseError(error.what())));
            }
        }
        const auto batch_jobs = batch.size();
        const auto batch_sessions = static_cast<std::size_t>(
            std::count_if(batch.begin(), batch.end(), [](const Job& job) { return job.session != nullptr; }));
        batch.clear();
        keep_within_limit(batch_sessions);
        // The written rows are gone: make room for the jobs that wait, in their order.
        std::vector<Admitted> admitted;
        {
            const std::lock_guard lock(lock_);
            queued_bytes_ -= batch_bytes;
            written_ += batch_jobs;
            admit_waiting_locked(admitted);
        }
        written_wake_.notify_all();
        for (auto& callback : admitted)
            callback();
    }
}

void SessionWriteQueue::keep_within_limit(std::size_t sessions_written) {
    const auto limit = stored_session_limit();
    if (limit == 0 || sessions_written == 0)
        return;
    written_since_trim_ += sessions_written;
    // Counting the stored rows costs a scan of the bounded table: not after every batch.
    const auto every = std::max<std::uint64_t>(1024, limit / 10);
    if (written_since_trim_ < every)
        return;
    written_since_trim_ = 0;
    // While this fails the store grows past the limit the user set: the interface is told, as it is
    // of failing saves.
    const auto failed = [limit](const auto& cause) {
        const auto reason = fmt::format("Failed to hold the stored sessions to {}: {}", limit, cause);
        utils::logger()->warn("{}", reason);
        recording_status().report_limit_failure(reason);
    };
    try {
        auto trimmed = sessions_->trim_unsaved_to(limit);
        if (!trimmed) {
            failed(trimmed.error());
            return;
        }
        recording_status().report_limit_held();
        if (*trimmed > 0) {
            utils::logger()->debug("Dropped {} of the oldest stored sessions beyond the limit of {}",
                                   *trimmed, limit);
        }
    } catch (const std::exception& error) {
        failed(std::string_view(error.what()));
    }
}

utils::Result<void> SessionWriteQueue::fill_client_process(const Job::ProcessFill& fill) const {
    if (auto sessions = sessions_->fill_client_process(fill.connection_id, fill.process); !sessions)
        return sessions;
    return connections_->fill_client_process(fill.connection_id, fill.process);
}

void SessionWriteQueue::write_batch(std::vector<Job>& batch) const {
    // Connection rows first: a session of the same batch may need its connection's row.
    std::vector<Connection> connections;
    std::vector<Job*> connection_jobs;
    std::vector<const storage::PreparedSession*> sessions;
    std::vector<Job*> session_jobs;
    std::vector<Job*> process_jobs;
    for (auto& job : batch) {
        if (job.process_fill) {
            process_jobs.push_back(&job);
            continue;
        }
        if (!job.session) {
            connections.push_back(std::move(job.connection));
            connection_jobs.push_back(&job);
            continue;
        }
        sessions.push_back(job.session.get());
        session_jobs.push_back(&job);
    }
    // The interface is told when saves start failing (a full disk) and when they work again.
    std::optional<utils::HttpError> failure;
    bool saved_any = false;
    // The callers hear their outcomes after the status has changed, so that none sees it stale.
    std::vector<std::pair<Done, utils::Result<void>>> finished;
    const auto finish = [&]() {
        // After the sessions of the batch: the rows they name a process on may be among them.
        for (auto* job : process_jobs) {
            auto outcome = fill_client_process(*job->process_fill);
            if (!outcome)
                utils::logger()->warn("Failed to name the client process of connection {}: {}",
                                      job->process_fill->connection_id, outcome.error());
            if (auto done = std::exchange(job->done, nullptr))
                finished.emplace_back(std::move(done), std::move(outcome));
        }
        report_recording(failure, saved_any);
        for (auto& [done, outcome] : finished)
            done(std::move(outcome));
    };
    const auto note = [&](const utils::Result<void>& outcome) {
        if (outcome)
            saved_any = true;
        else if (!failure)
            failure = outcome.error();
    };
    if (!connections.empty()) {
        auto outcomes = connections_->save_all(connections);
        for (std::size_t i = 0; i < connection_jobs.size(); ++i) {
            auto outcome = outcome_at(outcomes, i, "connection");
            note(outcome);
            if (auto done = std::exchange(connection_jobs[i]->done, nullptr))
                finished.emplace_back(std::move(done), std::move(outcome));
        }
    }
    if (sessions.empty()) {
        finish();
        return;
    }
    auto outcomes = sessions_->save_prepared(sessions);
    for (std::size_t i = 0; i < session_jobs.size(); ++i) {
        Job& job = *session_jobs[i];
        auto outcome = outcome_at(outcomes, i, "session");
        if (!outcome && is_session_connection_fk_error(outcome.error())) {
            utils::logger()->warn(
                "Session {} hit missing connection FK, recreating connection {} and retrying",
                sessions[i]->id(), job.connection.id);
            if (auto connection_saved = connections_->save(job.connection); !connection_saved) {
                outcome = std::move(connection_saved);
            } else {
                const storage::PreparedSession* const again[] = {sessions[i]};
                auto retried = sessions_->save_prepared(again);
                outcome = outcome_at(retried, 0, "session");
            }
        }
        note(outcome);
        if (auto done = std::exchange(job.done, nullptr))
            finished.emplace_back(std::move(done), std::move(outcome));
    }
    finish();
}

}  // namespace kestrow::core
