#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "kestrow/core/body_storage.hpp"
#include "kestrow/core/connection.hpp"
#include "kestrow/core/dns_result.hpp"
#include "kestrow/core/layer/hooks/connection_data.hpp"
#include "kestrow/core/layer/hooks/session_data.hpp"
#include "kestrow/core/layer/hooks/session_write_queue.hpp"
#include "kestrow/core/published_session_event.hpp"
#include "kestrow/core/session.hpp"
#include "kestrow/core/session_event.hpp"
#include "kestrow/core/storage/connection_repository.hpp"
#include "kestrow/core/storage/session_repository.hpp"
#include "kestrow/utils/broadcast.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::core {

// Hands sessions and connections from the in-memory pipeline to storage and publishes session events.
// Saves run on the blocking pool through one write queue (batched, one transaction per batch), each
// awaited for at most `save_limit`; an outcome other than success
// is logged and reported to the caller only as `false`, never to the engines.
class SessionPersistence {
  public:
    template <class T>
    using Task = boost::asio::awaitable<T>;

    SessionPersistence(std::shared_ptr<storage::SessionRepository> session_repository,
                       std::shared_ptr<storage::ConnectionRepository> connection_repository,
                       bool enabled = true,
                       std::size_t max_queued_bytes = SessionWriteQueue::kDefaultMaxQueuedBytes);

    // Replaces any previous sender and returns the service.
    SessionPersistence with_event_broadcaster(SessionEventSender sender) &&;

    // Sends the event to the subscribers, if any; dropped silently otherwise. Never waits. The event
    // is shared by every subscriber, not copied per subscriber.
    void broadcast_event(std::shared_ptr<const PublishedSessionEvent> event) const;
    void broadcast_event(SessionEvent event) const;
    // Whether anyone listens now: without a subscriber an event need not be built at all.
    bool has_subscribers() const;

    // The blocking save job: saves the session; when that fails only because its connection row is
    // missing, saves `fallback` and tries the session once more. Runs on a blocking thread.
    utils::Result<void> persist_session(const Session& session, const Connection& fallback,
                                        const std::string& session_id) const;

    // How the task returned by a save waits for the row.
    enum class Wait {
        // At most `save_limit`; a save still queued then counts as not stored (for callers that
        // must move on; the row is still written later).
        WithinLimit,
        // Until the writer has an outcome: a slow save is not taken for a lost one, and only a
        // real failure is reported.
        UntilKnown,
    };

    // Queues the row on the writer at the call (saves are written in call order), and the returned
    // task waits for the outcome. True when the row is stored.
    Task<bool> save_session(Session session, Connection fallback, Wait wait = Wait::WithinLimit);

    // A save queued by queue_session.
    struct QueuedSave {
        // Ends once the write queue has room for the row: at once, unless the store is behind and
        // the queue holds its bound in bytes. The session-completion path awaits it, so that a
        // store that cannot keep up slows the connections down instead of losing rows or memory.
        Task<void> admitted;
        // The outcome, as the task of save_session.
        Task<bool> saved;
    };
    // Queues the row like save_session (its place in the order is taken at the call).
    QueuedSave queue_session(Session session, Connection fallback, Wait wait = Wait::WithinLimit);

    // Called once with the outcome of a save queued by submit_session (true: the row is stored), on
    // the writer's thread, or where the queue drops the save unwritten. It must not wait.
    using SaveReported = std::function<void(bool stored)>;
    // The completion path's form of queue_session with Wait::UntilKnown: the outcome is logged as
    // there and handed to `reported` without a task or timer per row; `executor` counts the save as
    // outstanding work until then, as a task waiting for it would. The returned task waits for room
    // in the write queue; none when the queue took the row in at once (the usual case).
    std::optional<Task<void>> submit_session(Session&& session, Connection&& fallback, SaveReported reported,
                                             const boost::asio::any_io_executor& executor);

    // Queues the naming of a client process found after rows of the connection were queued (see
    // SessionWriteQueue::submit_client_process); a failure is logged by the writer. Never waits;
    // `executor` counts the write as outstanding work until it is done. Nothing is queued while
    // persistence is disabled.
    void submit_client_process(std::string connection_id, ProcessInfo process,
                               const boost::asio::any_io_executor& executor);

    // Builds the connection row from the record and queues it like save_session (no repair, no
    // retry). True when the row is stored.
    Task<bool> persist_connection(const ConnectionData& connection, Wait wait = Wait::WithinLimit);

    // The connection row at its close: queued at the call like persist_connection, its outcome
    // awaited until known, and a failed save queued again (after `retry_pause`, then twice that
    // ...) up to `kConnectionSaveAttempts` times, so that the row with its close reason replaces
    // any row rebuilt from a session meanwhile. Logs the loss when every attempt failed.
    Task<bool> persist_connection_retrying(const ConnectionData& connection);

    // Blocks until the saves queued so far are written (see SessionWriteQueue::wait_until_written).
    bool wait_for_queued_saves(std::chrono::milliseconds limit) const {
        return writer_->wait_until_written(limit);
    }

    bool enabled() const { return enabled_; }
    const std::shared_ptr<storage::SessionRepository>& session_repository() const {
        return session_repository_;
    }
    const std::shared_ptr<storage::ConnectionRepository>& connection_repository() const {
        return connection_repository_;
    }

    // How long a caller waits for one save. The job itself is never stopped: it may still store its
    // row after the wait gave up.
    std::chrono::milliseconds save_limit{std::chrono::seconds{5}};
    // The pause before a failed connection row is saved again (doubled at each further attempt).
    std::chrono::milliseconds retry_pause{std::chrono::seconds{1}};
    static constexpr int kConnectionSaveAttempts = 4;

  private:
    std::shared_ptr<storage::SessionRepository> session_repository_;
    std::shared_ptr<storage::ConnectionRepository> connection_repository_;
    // The one writer that saves_session and persist_connection go through (shared by copies).
    std::shared_ptr<SessionWriteQueue> writer_;
    // Sending is thread-safe and changes nothing the service's users can observe.
    mutable std::optional<SessionEventSender> event_sender_;
    bool enabled_;
};

// The stored session record made from the in-memory one (state always completed).
Session build_session_from_data(const SessionData& data);

// The connection row rebuilt from a session when its own row is missing.
Connection build_connection_from_session_data(const SessionData& data);

// The connection row of an in-memory connection record; times in whole seconds.
Connection build_connection_from_connection_data(const ConnectionData& data);

// A DatabaseError whose text contains "FOREIGN KEY constraint failed".
bool is_session_connection_fk_error(const utils::HttpError& error);

// A non-empty inline body wins; else "streaming", "memory", "none", "file" or no text mean none, and
// any other text is a body file's path.
BodyStorage body_storage_from_info(const std::optional<std::vector<std::uint8_t>>& body,
                                   const std::optional<std::string>& storage);

// "memory", the file's path, or "none".
std::string body_storage_to_info(const BodyStorage& storage);

// "system_resolver", "global_config" or "rule".
std::string dns_source_to_storage_value(DnsSource source);

}  // namespace kestrow::core
