#include "kestrow/core/layer/hooks/session_persistence.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <utility>

#include "kestrow/core/response_ssl_info.hpp"
#include "kestrow/utils/blocking.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/oneshot.hpp"
#include "kestrow/utils/utf8.hpp"
#include "kestrow/utils/with_timeout.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include "layer/hooks/text_helpers.hpp"

namespace kestrow::core {

namespace {

using boost::asio::ip::tcp;

// Host and port split at the last ':'; neither part is checked or trimmed.
std::pair<std::optional<std::string>, std::optional<std::string>> split_host_port(
    const std::optional<std::string>& address) {
    if (!address) {
        return {std::nullopt, std::nullopt};
    }
    const auto colon = address->rfind(':');
    if (colon == std::string::npos) {
        return {*address, std::nullopt};
    }
    return {address->substr(0, colon), address->substr(colon + 1)};
}

// The record's own text when usable, else the request's; else empty text.
std::string usable_or_empty(const std::optional<std::string>& own, const std::string* from_request) {
    const auto* chosen = hooks_detail::first_usable_text({hooks_detail::text_if_present(own), from_request});
    return chosen ? *chosen : std::string();
}

std::uint32_t parse_pid(const std::string& text) {
    std::uint32_t pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return 0;
    }
    return pid;
}

std::int64_t to_signed_ms(std::uint64_t ms) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()));
}

const tcp::endpoint kUnspecifiedClient{boost::asio::ip::address_v4::any(), 0};

}  // namespace

SessionPersistence::SessionPersistence(std::shared_ptr<storage::SessionRepository> session_repository,
                                       std::shared_ptr<storage::ConnectionRepository> connection_repository,
                                       bool enabled, std::size_t max_queued_bytes)
    : session_repository_(std::move(session_repository)),
      connection_repository_(std::move(connection_repository)),
      writer_(
          std::make_shared<SessionWriteQueue>(session_repository_, connection_repository_, max_queued_bytes)),
      enabled_(enabled) {}

SessionPersistence SessionPersistence::with_event_broadcaster(SessionEventSender sender) && {
    event_sender_.reset();
    event_sender_.emplace(std::move(sender));
    return std::move(*this);
}

void SessionPersistence::broadcast_event(std::shared_ptr<const PublishedSessionEvent> event) const {
    if (event_sender_) {
        // A missing subscriber is normal (no window open); the event is simply not seen.
        static_cast<void>(event_sender_->send(std::move(event)));
    }
}

bool SessionPersistence::has_subscribers() const {
    return event_sender_ && event_sender_->receiver_count() > 0;
}

void SessionPersistence::broadcast_event(SessionEvent event) const {
    broadcast_event(std::make_shared<const PublishedSessionEvent>(std::move(event)));
}

utils::Result<void> SessionPersistence::persist_session(const Session& session, const Connection& fallback,
                                                        const std::string& session_id) const {
    auto saved = session_repository_->save(session);
    if (saved) {
        return saved;
    }
    if (!is_session_connection_fk_error(saved.error())) {
        return saved;
    }
    utils::logger()->warn("Session {} hit missing connection FK, recreating connection {} and retrying",
                          session_id, fallback.id);
    if (auto connection_saved = connection_repository_->save(fallback); !connection_saved) {
        return connection_saved;
    }
    return session_repository_->save(session);
}

namespace {

using SaveOutcome = utils::Result<void>;

// A completion for the write queue that hands the outcome to a waiting coroutine.
std::pair<SessionWriteQueue::Done, utils::OneshotReceiver<SaveOutcome>> outcome_channel() {
    auto [sender, receiver] = utils::make_oneshot<SaveOutcome>();
    auto shared = std::make_shared<utils::OneshotSender<SaveOutcome>>(std::move(sender));
    SessionWriteQueue::Done done = [shared](SaveOutcome outcome) { shared->send(std::move(outcome)); };
    return {std::move(done), std::move(receiver)};
}

// Waits for the queued save and logs any outcome but success with the given texts. Within the
// limit, a save still queued counts as not stored; until known, it is only noted and waited for.
boost::asio::awaitable<SaveOutcome> await_save_outcome(utils::OneshotReceiver<SaveOutcome> receiver,
                                                       std::chrono::milliseconds limit,
                                                       SessionPersistence::Wait wait, std::string what,
                                                       std::string id) {
    auto receiving = receiver.receive();
    auto received = co_await utils::with_timeout(std::move(receiving), limit);
    if (!received) {
        if (wait == SessionPersistence::Wait::WithinLimit) {
            utils::logger()->warn("Persist {} {} timed out after 5s", what, id);
            co_return std::unexpected(utils::HttpError::Internal("the save did not finish in time"));
        }
        utils::logger()->info("Persist {} {} is still queued after {}ms; waiting for it", what, id,
                              limit.count());
        auto late = receiver.receive();
        received = co_await std::move(late);
    }
    if (!*received) {
        utils::logger()->error("Persist {} {} join error: {}", what, id, "the write queue dropped the save");
        co_return std::unexpected(utils::HttpError::Internal("the write queue dropped the save"));
    }
    if (!**received) {
        utils::logger()->error("Failed to persist {} {}: {}", what, id, (**received).error());
    }
    co_return std::move(**received);
}

boost::asio::awaitable<bool> await_saved(utils::OneshotReceiver<SaveOutcome> receiver,
                                         std::chrono::milliseconds limit, SessionPersistence::Wait wait,
                                         std::string what, std::string id) {
    // A named awaitable: g++ 12 destroys temporaries of a co_await expression twice.
    auto waiting = await_save_outcome(std::move(receiver), limit, wait, std::move(what), std::move(id));
    const auto outcome = co_await std::move(waiting);
    co_return outcome.has_value();
}

// Ends when the write queue has taken the row in, or when the queue is gone.
boost::asio::awaitable<void> await_admission(utils::OneshotReceiver<bool> receiver) {
    auto receiving = receiver.receive();
    static_cast<void>(co_await std::move(receiving));
}

// Awaits the first save of a connection row (already queued) and queues the row again while
// saves fail, with growing pauses.
boost::asio::awaitable<bool> retry_connection_row(std::shared_ptr<SessionWriteQueue> writer, Connection row,
                                                  utils::OneshotReceiver<SaveOutcome> first,
                                                  std::chrono::milliseconds limit,
                                                  std::chrono::milliseconds pause) {
    auto receiver = std::move(first);
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (int attempt = 1;; ++attempt) {
        auto waiting = await_save_outcome(std::move(receiver), limit, SessionPersistence::Wait::UntilKnown,
                                          std::string("connection"), row.id);
        const auto outcome = co_await std::move(waiting);
        if (outcome)
            co_return true;
        if (attempt == SessionPersistence::kConnectionSaveAttempts) {
            utils::logger()->error("Connection {} is not stored: its save failed {} times: {}", row.id,
                                   attempt, outcome.error());
            co_return false;
        }
        timer.expires_after(pause * (1 << (attempt - 1)));
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        auto [done, next] = outcome_channel();
        writer->submit_connection(row, std::move(done));
        receiver = std::move(next);
    }
}

// The outcome of one session save queued by submit_session, reported once: by the writer when it
// has one, or as a dropped save when the job dies unwritten. Logs as await_save_outcome does.
class SessionSaveReport {
  public:
    SessionSaveReport(std::string id, SessionPersistence::SaveReported reported,
                      std::chrono::milliseconds note_after, const boost::asio::any_io_executor& executor)
        : work_(boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked)),
          id_(std::move(id)),
          reported_(std::move(reported)),
          note_after_(note_after),
          queued_at_(std::chrono::steady_clock::now()) {}
    SessionSaveReport(const SessionSaveReport&) = delete;
    SessionSaveReport& operator=(const SessionSaveReport&) = delete;
    ~SessionSaveReport() {
        if (done_)
            return;
        try {
            utils::logger()->error("Persist session {} join error: {}", id_,
                                   "the write queue dropped the save");
            reported_(false);
        } catch (...) {
            // Nothing more can be done for a save dropped while the queue is torn down.
        }
    }

    void report(const SaveOutcome& outcome) {
        if (std::exchange(done_, true))
            return;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - queued_at_);
        if (waited >= note_after_) {
            utils::logger()->info(
                "Persist session {} was still queued after {}ms; its outcome came after {}ms", id_,
                note_after_.count(), waited.count());
        }
        if (!outcome) {
            utils::logger()->error("Failed to persist session {}: {}", id_, outcome.error());
        }
        reported_(outcome.has_value());
    }

  private:
    // Released last, once the outcome has been reported.
    boost::asio::any_io_executor work_;
    std::string id_;
    SessionPersistence::SaveReported reported_;
    std::chrono::milliseconds note_after_;
    std::chrono::steady_clock::time_point queued_at_;
    bool done_{false};
};

// Whether the write queue has taken a row in; a waiting task is made only for a row that it has not
// taken in by the time the submit returns.
struct SessionAdmission {
    std::mutex lock;
    bool admitted{false};
    std::optional<utils::OneshotSender<bool>> waiter;
};

}  // namespace

void SessionPersistence::submit_client_process(std::string connection_id, ProcessInfo process,
                                               const boost::asio::any_io_executor& executor) {
    if (!enabled_)
        return;
    auto work = boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked);
    writer_->submit_client_process(std::move(connection_id), std::move(process),
                                   [work = std::move(work)](const SaveOutcome&) {});
}

auto SessionPersistence::submit_session(Session&& session, Connection&& fallback, SaveReported reported,
                                        const boost::asio::any_io_executor& executor)
    -> std::optional<Task<void>> {
    auto report = std::make_shared<SessionSaveReport>(session.id, std::move(reported), save_limit, executor);
    SessionWriteQueue::Done done = [report](SaveOutcome outcome) { report->report(outcome); };
    report.reset();
    auto admission = std::make_shared<SessionAdmission>();
    auto admitted = [admission] {
        const std::lock_guard guard(admission->lock);
        admission->admitted = true;
        if (admission->waiter)
            admission->waiter->send(true);
    };
    writer_->submit_session(std::move(session), std::move(fallback), std::move(done), std::move(admitted));
    const std::lock_guard guard(admission->lock);
    if (admission->admitted)
        return std::nullopt;
    auto [sender, receiver] = utils::make_oneshot<bool>();
    admission->waiter.emplace(std::move(sender));
    return await_admission(std::move(receiver));
}

// Not coroutines: the save joins the queue when called, so saves keep the order of the calls even
// when their outcomes are awaited later or elsewhere.
auto SessionPersistence::queue_session(Session session, Connection fallback, Wait wait) -> QueuedSave {
    auto id = session.id;
    // The queue owns the copies, so the row is still written after the wait has given up.
    auto [done, receiver] = outcome_channel();
    auto [admitted_sender, admitted_receiver] = utils::make_oneshot<bool>();
    auto admitted = [shared = std::make_shared<utils::OneshotSender<bool>>(std::move(admitted_sender))] {
        shared->send(true);
    };
    writer_->submit_session(std::move(session), std::move(fallback), std::move(done), std::move(admitted));
    return QueuedSave{await_admission(std::move(admitted_receiver)),
                      await_saved(std::move(receiver), save_limit, wait, "session", std::move(id))};
}

auto SessionPersistence::save_session(Session session, Connection fallback, Wait wait) -> Task<bool> {
    return std::move(queue_session(std::move(session), std::move(fallback), wait).saved);
}

auto SessionPersistence::persist_connection(const ConnectionData& data, Wait wait) -> Task<bool> {
    auto connection = build_connection_from_connection_data(data);
    auto id = connection.id;
    auto [done, receiver] = outcome_channel();
    writer_->submit_connection(std::move(connection), std::move(done));
    return await_saved(std::move(receiver), save_limit, wait, "connection", std::move(id));
}

auto SessionPersistence::persist_connection_retrying(const ConnectionData& data) -> Task<bool> {
    auto connection = build_connection_from_connection_data(data);
    auto [done, receiver] = outcome_channel();
    writer_->submit_connection(connection, std::move(done));
    return retry_connection_row(writer_, std::move(connection), std::move(receiver), save_limit, retry_pause);
}

Session build_session_from_data(const SessionData& data) {
    Session session;
    session.id = data.session_id;
    session.connection_id = data.connection_id;
    session.protocol = data.protocol;
    session.method = usable_or_empty(data.method, data.request ? &data.request->method : nullptr);
    session.url = usable_or_empty(data.url, data.request ? &data.request->url : nullptr);
    session.status_code = data.status_code ? *data.status_code
                          : data.response  ? data.response->status_code
                                           : std::uint16_t{0};
    session.status_message = data.status_message;
    if (data.request) {
        session.request_body = body_storage_from_info(data.request->body, data.request->body_storage);
        session.request_body_truncated = data.request->body_truncated;
        session.request_body_size = data.request->body_size;
    }
    if (data.request) {
        session.request_headers = data.request->headers;
    }
    if (data.response) {
        session.response_body = body_storage_from_info(data.response->body, data.response->body_storage);
        session.resource_type = data.response->body_type;
        session.response_body_truncated = data.response->body_truncated;
        session.response_body_size = data.response->body_size;
        if (data.response->ssl) {
            session.response_ssl_reason = ssl_reason_to_storage(data.response->ssl->reason);
            session.response_ssl_client_scope = ssl_client_scope_to_storage(data.response->ssl->client_scope);
        }
    }
    if (data.response) {
        session.response_headers = data.response->headers;
    }
    session.response_set_cookies = data.response_set_cookies.value_or(std::vector<std::string>{});
    session.client_ip = data.client_ip;
    session.client_port = data.client_port;
    std::tie(session.server_ip, session.server_port) = split_host_port(data.server_addr);
    std::tie(session.downstream_proxy_ip, session.downstream_proxy_port) =
        split_host_port(data.downstream_proxy_addr);
    session.process_id = data.process_id;
    session.process_name = data.process_name;
    session.process_icon_path = data.process_icon_path;
    session.user_agent = data.user_agent;
    session.domain = data.domain;
    if (data.proxy) {
        session.proxy_protocol = data.proxy->proxy_type;
    }
    if (data.dns) {
        session.dns_source = dns_source_to_storage_value(data.dns->source);
    }
    session.matched_rules = data.matched_rules;
    // Every record made at session start has a collector; one without keeps the all-zero timing.
    if (data.timing_collector) {
        session.timing = data.timing_collector->to_timing();
    }
    session.created_at = data.created_at;
    session.completed_at = data.completed_at;
    session.state = SessionState::Completed;
    session.error = data.error;
    session.error_msg = data.error_msg;
    session.response_cancelled = data.response_cancelled;
    session.tls_info = data.tls;
    session.parent_session_id = data.parent_session_id;
    session.stream_id = data.stream_id;
    return session;
}

Connection build_connection_from_session_data(const SessionData& data) {
    Connection connection;
    connection.id = data.connection_id;
    connection.client_addr = kUnspecifiedClient;
    if (data.client_ip && data.client_port) {
        if (const auto parsed =
                hooks_detail::parse_socket_address(*data.client_ip + ":" + *data.client_port)) {
            connection.client_addr = *parsed;
        }
    }
    if (data.server_addr) {
        if (const auto parsed = hooks_detail::parse_socket_address(*data.server_addr)) {
            connection.server_addr = *parsed;
        }
    }
    connection.protocol = data.protocol;
    connection.state = data.completed_at ? ConnectionState::Completed : ConnectionState::Active;
    connection.created_at = to_signed_ms(data.created_at);
    if (data.completed_at) {
        connection.closed_at = to_signed_ms(*data.completed_at);
    }
    if (data.process_id && data.process_name) {
        ProcessInfo process;
        process.pid = parse_pid(*data.process_id);
        process.name = *data.process_name;
        process.icon_path = data.process_icon_path;
        connection.client_process_info = std::move(process);
    }
    return connection;
}

Connection build_connection_from_connection_data(const ConnectionData& data) {
    Connection connection;
    connection.id = data.connection_id;
    connection.client_addr =
        data.client_endpoint
            ? *data.client_endpoint
            : hooks_detail::parse_socket_address(data.client_addr).value_or(kUnspecifiedClient);
    connection.server_addr = data.server_addr;
    connection.protocol = data.protocol;
    connection.state = data.closed_at ? ConnectionState::Completed : ConnectionState::Active;
    connection.created_at = to_signed_ms(data.created_at);
    if (data.closed_at) {
        connection.closed_at = to_signed_ms(*data.closed_at);
    }
    connection.client_process_info = data.client_process_info;
    connection.close_reason = data.close_reason;
    connection.close_reason_message = data.close_reason_message;
    return connection;
}

bool is_session_connection_fk_error(const utils::HttpError& error) {
    return error.kind() == utils::HttpError::Kind::DatabaseError &&
           error.message().find("FOREIGN KEY constraint failed") != std::string::npos;
}

BodyStorage body_storage_from_info(const std::optional<std::vector<std::uint8_t>>& body,
                                   const std::optional<std::string>& storage) {
    if (body && !body->empty()) {
        return BodyStorage::memory(*body);
    }
    if (!storage || *storage == "streaming" || *storage == "memory" || *storage == "none" ||
        *storage == "file") {
        return BodyStorage::none();
    }
    return BodyStorage::file(*storage);
}

std::string body_storage_to_info(const BodyStorage& storage) {
    if (storage.as_memory() != nullptr) {
        return "memory";
    }
    if (const auto* file = storage.as_file()) {
        return utils::utf8_lossy(file->path);
    }
    return "none";
}

std::string dns_source_to_storage_value(DnsSource source) {
    return std::string(to_text(source));
}

}  // namespace kestrow::core
