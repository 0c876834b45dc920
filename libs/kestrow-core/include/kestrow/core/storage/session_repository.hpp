#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/core/body_type.hpp"
#include "kestrow/core/session.hpp"
#include "kestrow/core/session_filter.hpp"
#include "kestrow/core/session_list_response.hpp"
#include "kestrow/core/session_update.hpp"
#include "kestrow/core/stat_item.hpp"
#include "kestrow/platform/process_info.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::core::storage {

// A session in the form a store writes, made by `SessionRepository::prepare` ahead of the write.
class PreparedSession {
  public:
    virtual ~PreparedSession() = default;
    virtual const std::string& id() const = 0;
    // About how much memory it holds: what a write queue counts against its bound.
    virtual std::size_t size_bytes() const = 0;
};

// What the default `prepare` makes: the session as it is.
class HeldSession final : public PreparedSession {
  public:
    explicit HeldSession(Session session) : session(std::move(session)) {}
    const std::string& id() const override { return session.id; }
    std::size_t size_bytes() const override { return approximate_size(session); }
    Session session;

    // About how much memory a session holds: its texts, headers and in-memory bodies.
    static std::size_t approximate_size(const Session& session) {
        std::size_t bytes = sizeof(Session) + session.id.size() + session.connection_id.size() +
                            session.url.size() + session.method.size() + session.protocol.size();
        for (const auto* headers : {&session.request_headers, &session.response_headers}) {
            for (const auto& [name, value] : *headers)
                bytes += name.size() + value.size() + 64;
        }
        for (const auto* body : {&session.request_body, &session.response_body}) {
            if (const auto* memory = body->as_memory())
                bytes += memory->bytes.size();
        }
        for (const auto& cookie : session.response_set_cookies)
            bytes += cookie.size();
        return bytes;
    }
};

// Where a walk over the stored sessions stands, in the store's own terms: after the last session
// it gave.
struct SessionListPosition {
    std::int64_t created_key{0};
    std::string id;
};

// One page of such a walk, and where the next one begins (empty once the walk is over).
struct SessionWalkPage {
    std::vector<SessionSummary> sessions;
    std::optional<SessionListPosition> next;
};

// Where finished sessions are kept. Every operation is synchronous and blocking (it waits for
// a pooled database connection, runs its statements and may touch body files), so callers run
// it on a blocking pool or in a command handler. Implementations are shared by all threads.
// Failures are DatabaseError, Internal, BodyFileWriteFailed or BodyFileReadFailed values; no
// operation opens a transaction of its own and nothing is retried.
class SessionRepository {
  public:
    virtual ~SessionRepository() = default;

    // Stores the session under its id. An existing id keeps the user's marks and replaces the
    // result columns. Bodies of 64 KiB and more go to body files. A session whose connection
    // row is missing fails with a DatabaseError containing "FOREIGN KEY constraint failed".
    virtual utils::Result<void> save(const Session& session) const = 0;
    // Saves several sessions as `save` does, one outcome per session in order. A store that can
    // write them in one transaction does so; the default saves them one by one.
    virtual std::vector<utils::Result<void>> save_all(std::span<const Session> sessions) const {
        std::vector<utils::Result<void>> outcomes;
        outcomes.reserve(sessions.size());
        for (const auto& session : sessions)
            outcomes.push_back(save(session));
        return outcomes;
    }
    // Does the part of a save that needs no database and no file (text forms of headers, timing
    // and TLS facts, base64 of small bodies), so that callers can do it on their own thread and
    // the writer only binds and steps. Never blocks. The session is used up.
    virtual std::unique_ptr<PreparedSession> prepare(Session&& session) const {
        return std::make_unique<HeldSession>(std::move(session));
    }
    // Saves prepared sessions as save_all does (body files are written here, not in prepare).
    // Each must come from this repository's `prepare`.
    virtual std::vector<utils::Result<void>> save_prepared(
        std::span<const PreparedSession* const> prepared) const {
        std::vector<Session> sessions;
        sessions.reserve(prepared.size());
        for (const auto* item : prepared)
            sessions.push_back(static_cast<const HeldSession&>(*item).session);
        return save_all(sessions);
    }
    // Empty when no row has the id; an error when the row's headers cannot be read back.
    virtual utils::Result<std::optional<Session>> find_by_id(std::string_view id) const = 0;
    // The sessions of one connection, oldest first; one unreadable row fails the call.
    virtual utils::Result<std::vector<Session>> find_by_connection_id(
        std::string_view connection_id) const = 0;
    // The same operation as save.
    virtual utils::Result<void> update(const Session& session) const = 0;
    // Removes the row (body files stay); an unknown id is success.
    virtual utils::Result<void> delete_session(std::string_view id) const = 0;
    // One page of summaries; no filter means the first page with the default size.
    virtual utils::Result<SessionListResponse> list_sessions(
        const std::optional<SessionFilter>& filter) const = 0;
    // The same page as the compact JSON text of its SessionListResponse (the bytes to_json_text gives).
    virtual utils::Result<std::string> list_sessions_json(const std::optional<SessionFilter>& filter) const {
        auto page = list_sessions(filter);
        if (!page)
            return std::unexpected(page.error());
        return utils::to_json_text(*page);
    }
    // Up to `limit` summaries, newest first (by creation time, then id), of the sessions that come
    // after `after`, from the newest when it is empty. Pages taken one after another give every session
    // stored before the walk began exactly once, whatever is stored or deleted meanwhile.
    virtual utils::Result<SessionWalkPage> list_sessions_after(
        const std::optional<SessionListPosition>& after, std::uint64_t limit) const = 0;
    // Statistics: at most 100 rows each, largest count first.
    virtual utils::Result<std::vector<StatItem>> get_domain_stats() const = 0;
    virtual utils::Result<std::vector<StatItem>> get_process_stats() const = 0;
    virtual utils::Result<std::vector<StatItem>> get_device_stats() const = 0;
    virtual utils::Result<std::vector<StatItem>> get_matched_rule_stats() const = 0;
    virtual utils::Result<std::vector<StatItem>> get_dns_source_stats() const = 0;
    // The body as stored (inline or from its file); empty when there is none. An unknown id
    // fails with DatabaseError "Session not found: …".
    virtual utils::Result<std::vector<std::uint8_t>> get_session_body(std::string_view id,
                                                                      BodyType which) const = 0;
    // Sets the marks that are present; an update with none present fails.
    virtual utils::Result<void> update_session_info(std::string_view id, SessionUpdate update) const = 0;
    // Names the connection's client process (its id, command and icon) on the connection's stored
    // sessions that name no process yet, for a process found after they were saved; their icon is
    // set only where they have none. Sessions that name a process keep it.
    virtual utils::Result<void> fill_client_process(std::string_view connection_id,
                                                    const platform::ProcessInfo& process) const = 0;
    // Deletes every session and its body files.
    virtual utils::Result<void> clear() const = 0;
    // Deletes the sessions the user did not keep (not important, no note, no colours) and
    // their body files; returns how many.
    virtual utils::Result<std::uint64_t> delete_unsaved() const = 0;
    virtual utils::Result<std::vector<std::string>> list_all_connection_ids() const = 0;
    virtual utils::Result<std::vector<std::string>> list_unsaved_connection_ids() const = 0;
    // As clear, returning the count.
    virtual utils::Result<std::uint64_t> delete_all() const = 0;
    // Removes ".body" files older than the given age in seconds; returns how many.
    virtual utils::Result<std::uint64_t> cleanup_orphaned_body_files(std::uint64_t max_age_secs) const = 0;
    // Removes every ".body" file of the body directory.
    virtual utils::Result<void> cleanup_on_shutdown() const = 0;
    // Removes the oldest sessions the user did not keep until at most `keep` of them are left, with
    // their body files; returns how many went. A store without a bound of its own keeps everything.
    virtual utils::Result<std::uint64_t> trim_unsaved_to(std::uint64_t keep) const {
        static_cast<void>(keep);
        return std::uint64_t{0};
    }
    // Gives space freed by deletions back to the file system where the store can; true when it did.
    virtual utils::Result<bool> reclaim_free_space() const { return false; }
};

}  // namespace kestrow::core::storage
