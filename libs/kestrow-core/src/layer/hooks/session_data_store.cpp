#include "kestrow/core/layer/hooks/session_data_store.hpp"
#include "layer/hooks/clear_flag_on_exit.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <tuple>

#include "kestrow/utils/log.hpp"

namespace kestrow::core {

namespace {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

constexpr std::size_t kHintsPerShard = SessionDataStore::kOwnerHintLimit / SessionDataStore::kHintShards;

std::size_t shard_index(std::string_view key, std::size_t shard_count) {
    return std::hash<std::string_view>{}(key) % shard_count;
}

std::vector<const std::string*> ids_of(const SessionDataStore::SessionMap& sessions) {
    std::vector<const std::string*> ids;
    ids.reserve(sessions.size());
    for (const auto& [id, session] : sessions) {
        ids.push_back(&id);
    }
    return ids;
}

std::vector<const std::string*> ids_of(const std::vector<SessionDataStore::SessionMap::node_type>& nodes) {
    std::vector<const std::string*> ids;
    ids.reserve(nodes.size());
    for (const auto& node : nodes) {
        ids.push_back(&node.key());
    }
    return ids;
}

std::size_t completed_history_bytes(const SessionDataStore::SessionMap& sessions) {
    std::size_t total = 0;
    for (const auto& [id, session] : sessions) {
        if (session.completed_at) {
            total += estimated_record_bytes(session);
        }
    }
    return total;
}

// How many of `completed` connections go when `held` are held.
std::size_t eviction_count(std::size_t held, std::size_t completed) {
    const std::size_t excess =
        held > SessionDataStore::kConnectionsTarget ? held - SessionDataStore::kConnectionsTarget : 0;
    return std::min(excess, completed);
}

// Oldest close first; equal close times by id, so the choice does not depend on visiting order.
bool closed_earlier(std::uint64_t a_closed, const std::string& a_id, std::uint64_t b_closed,
                    const std::string& b_id) {
    return std::tie(a_closed, a_id) < std::tie(b_closed, b_id);
}

void log_cannot_evict(std::size_t held) {
    utils::logger()->warn("SessionDataStore: {} connections in memory but none are completed - cannot evict",
                          held);
}

void log_evicted(std::size_t removed, std::size_t remaining) {
    utils::logger()->info("SessionDataStore: Cleaned up {} completed connections, {} remaining", removed,
                          remaining);
}

}  // namespace

SessionDataStore::SessionDataStore(std::size_t history_bytes_limit, std::size_t store_history_bytes_limit)
    : history_bytes_limit_(history_bytes_limit), store_history_bytes_limit_(store_history_bytes_limit) {}

auto SessionDataStore::connection_shard(std::string_view connection_id) -> ConnectionShard& {
    return connections_[shard_index(connection_id, kConnectionShards)];
}

auto SessionDataStore::hint_shard(const std::string& session_id) -> HintShard& {
    return hints_[shard_index(session_id, kHintShards)];
}

auto SessionDataStore::hinted_connection(const std::string& session_id) -> std::optional<HintedId> {
    auto& shard = hint_shard(session_id);
    const ReadLock guard(shard.lock);
    const auto found = shard.owners.find(session_id);
    if (found == shard.owners.end()) {
        return std::nullopt;
    }
    return HintedId(found->second);
}

void SessionDataStore::record_hint(std::string session_id, std::string connection_id) {
    auto& shard = hint_shard(session_id);
    // Declared before the lock so that the dropped hints are freed after it is released.
    std::unordered_map<std::string, std::string> dropped;
    const WriteLock guard(shard.lock);
    if (shard.owners.size() >= kHintsPerShard) {
        dropped.swap(shard.owners);
    }
    shard.owners.insert_or_assign(std::move(session_id), std::move(connection_id));
}

void SessionDataStore::drop_hints(const std::string& connection_id,
                                  const std::vector<const std::string*>& session_ids) {
    std::vector<std::pair<std::size_t, const std::string*>> by_shard;
    by_shard.reserve(session_ids.size());
    for (const std::string* id : session_ids) {
        by_shard.emplace_back(shard_index(*id, kHintShards), id);
    }
    std::sort(by_shard.begin(), by_shard.end());
    // One write lock per hint shard for all of its ids.
    for (auto group = by_shard.begin(); group != by_shard.end();) {
        auto& shard = hints_[group->first];
        const auto group_end = std::find_if(group, by_shard.end(),
                                            [&](const auto& entry) { return entry.first != group->first; });
        const WriteLock guard(shard.lock);
        for (; group != group_end; ++group) {
            // A hint naming another connection was recorded since and is left to it.
            const auto found = shard.owners.find(*group->second);
            if (found != shard.owners.end() && found->second == connection_id) {
                shard.owners.erase(found);
            }
        }
    }
}

void SessionDataStore::cleanup_completed_connections(ConnectionMap& map) {
    std::vector<ConnectionMap::iterator> completed;
    for (auto entry = map.begin(); entry != map.end(); ++entry) {
        if (entry->second.closed_at) {
            completed.push_back(entry);
        }
    }
    if (completed.empty()) {
        log_cannot_evict(map.size());
        return;
    }
    const std::size_t to_remove = eviction_count(map.size(), completed.size());
    const auto last = completed.begin() + static_cast<std::ptrdiff_t>(to_remove);
    std::partial_sort(completed.begin(), last, completed.end(), [](const auto& a, const auto& b) {
        return closed_earlier(*a->second.closed_at, a->first, *b->second.closed_at, b->first);
    });
    std::for_each(completed.begin(), last, [&map](const auto& entry) { map.erase(entry); });
    log_evicted(to_remove, map.size());
}

void SessionDataStore::evict_completed_connections() {
    if (evicting_.exchange(true, std::memory_order_acquire)) {
        return;
    }
    const detail::ClearFlagOnExit reset(evicting_);

    struct Completed {
        std::uint64_t closed_at;
        std::string id;
        std::size_t shard;
    };
    std::vector<Completed> completed;
    for (std::size_t index = 0; index < kConnectionShards; ++index) {
        auto& shard = connections_[index];
        const ReadLock guard(shard.lock);
        for (const auto& [id, connection] : shard.map) {
            if (connection.closed_at) {
                completed.push_back({*connection.closed_at, id, index});
            }
        }
    }
    const std::size_t held = connection_count_.load(std::memory_order_relaxed);
    if (completed.empty()) {
        log_cannot_evict(held);
        return;
    }
    const std::size_t to_remove = eviction_count(held, completed.size());
    const auto last = completed.begin() + static_cast<std::ptrdiff_t>(to_remove);
    std::partial_sort(completed.begin(), last, completed.end(), [](const Completed& a, const Completed& b) {
        return closed_earlier(a.closed_at, a.id, b.closed_at, b.id);
    });
    // One write lock per shard for all of its victims.
    std::sort(completed.begin(), last,
              [](const Completed& a, const Completed& b) { return a.shard < b.shard; });

    std::vector<ConnectionMap::node_type> evicted;
    evicted.reserve(to_remove);
    for (auto group = completed.begin(); group != last;) {
        const auto group_end =
            std::find_if(group, last, [&](const Completed& c) { return c.shard != group->shard; });
        auto& shard = connections_[group->shard];
        const WriteLock guard(shard.lock);
        for (; group != group_end; ++group) {
            // Skipped when the record was replaced or removed since the scan.
            const auto found = shard.map.find(group->id);
            if (found != shard.map.end() && found->second.closed_at == group->closed_at) {
                count_history_change(found->second.history_bytes, 0);
                evicted.push_back(shard.map.extract(found));
                connection_count_.fetch_sub(1, std::memory_order_relaxed);
            }
        }
    }
    for (const auto& node : evicted) {
        drop_hints(node.key(), ids_of(node.mapped().sessions));
    }
    log_evicted(evicted.size(), connection_count_.load(std::memory_order_relaxed));
}

auto SessionDataStore::trim_persisted_sessions(ConnectionData& connection)
    -> std::vector<SessionMap::node_type> {
    auto& sessions = connection.sessions;
    const std::size_t held = sessions.size();
    const std::size_t excess = held > kSessionsTarget ? held - kSessionsTarget : 0;
    if (excess == 0) {
        return {};
    }
    std::set<std::string_view> parents;
    for (const auto& [id, session] : sessions) {
        if (session.parent_session_id) {
            parents.insert(*session.parent_session_id);
        }
    }
    std::vector<std::pair<std::uint64_t, SessionMap::iterator>> stored;
    for (auto entry = sessions.begin(); entry != sessions.end(); ++entry) {
        const auto& session = entry->second;
        if (session.persisted && !parents.contains(entry->first)) {
            stored.emplace_back(session.completed_at.value_or(session.created_at), entry);
        }
    }
    const std::size_t to_remove = std::min(excess, stored.size());
    const auto last = stored.begin() + static_cast<std::ptrdiff_t>(to_remove);
    // Oldest completion first; equal times by id.
    std::partial_sort(stored.begin(), last, stored.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first, a.second->first) < std::tie(b.first, b.second->first);
    });
    std::vector<SessionMap::node_type> dropped;
    dropped.reserve(to_remove);
    std::for_each(stored.begin(), last,
                  [&](const auto& entry) { dropped.push_back(sessions.extract(entry.second)); });
    connection.history_bytes = completed_history_bytes(sessions);
    return dropped;
}

auto SessionDataStore::trim_history_bytes(ConnectionData& connection, std::size_t limit,
                                          const std::string& keep) -> std::vector<SessionMap::node_type> {
    auto& sessions = connection.sessions;
    // The running count is an estimate made at each completion; the sizes are taken afresh here.
    std::set<std::string_view> parents;
    std::vector<std::tuple<std::uint64_t, SessionMap::iterator, std::size_t>> stored;
    std::size_t total = 0;
    for (auto entry = sessions.begin(); entry != sessions.end(); ++entry) {
        const auto& session = entry->second;
        if (session.parent_session_id) {
            parents.insert(*session.parent_session_id);
        }
        if (!session.completed_at) {
            continue;
        }
        const std::size_t bytes = estimated_record_bytes(session);
        total += bytes;
        if (session.persisted && entry->first != keep) {
            stored.emplace_back(*session.completed_at, entry, bytes);
        }
    }
    // Oldest completion first; equal times by id.
    std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)->first) <
               std::tie(std::get<0>(b), std::get<1>(b)->first);
    });
    // Down to half the limit, so that a connection over it walks its history seldom.
    const std::size_t target = limit / 2;
    std::vector<SessionMap::node_type> dropped;
    for (const auto& [completed_at, entry, bytes] : stored) {
        if (total <= target) {
            break;
        }
        if (parents.contains(entry->first)) {
            continue;
        }
        total -= bytes;
        dropped.push_back(sessions.extract(entry));
    }
    connection.history_bytes = total;
    return dropped;
}

void SessionDataStore::put_connection(ConnectionData connection) {
    if (connection_count_.load(std::memory_order_relaxed) >= kConnectionsEvictAt) {
        evict_completed_connections();
    }
    std::string id = connection.connection_id;
    auto& shard = connection_shard(id);
    const WriteLock guard(shard.lock);
    const auto [held, inserted] = shard.map.try_emplace(std::move(id), std::move(connection));
    if (inserted) {
        connection_count_.fetch_add(1, std::memory_order_relaxed);
        count_history_change(0, held->second.history_bytes);
    } else {
        count_history_change(held->second.history_bytes, connection.history_bytes);
        // The replaced record ends up in `connection`, destroyed once the lock is released (the
        // guard is declared after the parameter, so it goes first).
        std::swap(held->second, connection);
    }
}

auto SessionDataStore::insert_connection(ConnectionData connection) -> Task<void> {
    put_connection(std::move(connection));
    co_return;
}

auto SessionDataStore::get_connection(std::string connection_id) -> Task<std::optional<ConnectionData>> {
    std::optional<ConnectionData> copy;
    visit_connection<ReadLock>(connection_id,
                               [&copy](const ConnectionData& connection) { copy = connection; });
    co_return copy;
}

auto SessionDataStore::has_connection(std::string connection_id) -> Task<bool> {
    co_return visit_connection<ReadLock>(connection_id, [](const ConnectionData&) {});
}

auto SessionDataStore::update_connection(std::string connection_id, ConnectionChange change) -> Task<bool> {
    co_return change_connection(connection_id, change);
}

auto SessionDataStore::remove_connection(std::string connection_id) -> Task<std::optional<ConnectionData>> {
    auto& shard = connection_shard(connection_id);
    ConnectionMap::node_type node;
    {
        const WriteLock guard(shard.lock);
        node = shard.map.extract(connection_id);
        if (!node.empty()) {
            connection_count_.fetch_sub(1, std::memory_order_relaxed);
            count_history_change(node.mapped().history_bytes, 0);
        }
    }
    if (node.empty()) {
        co_return std::nullopt;
    }
    drop_hints(node.key(), ids_of(node.mapped().sessions));
    co_return std::move(node.mapped());
}

auto SessionDataStore::session_ids(std::string connection_id) -> Task<std::set<std::string>> {
    std::set<std::string> ids;
    auto& shard = connection_shard(connection_id);
    {
        const ReadLock guard(shard.lock);
        if (const auto found = shard.map.find(connection_id); found != shard.map.end()) {
            for (const auto& [id, session] : found->second.sessions) {
                ids.emplace_hint(ids.end(), id);
            }
        }
    }
    co_return ids;
}

auto SessionDataStore::connection_count() -> Task<std::size_t> {
    co_return connection_count_.load(std::memory_order_relaxed);
}

auto SessionDataStore::get_session(std::string session_id) -> Task<std::optional<SessionData>> {
    std::optional<SessionData> copy;
    visit_session<ReadLock>(session_id,
                            [&copy](const ConnectionData&, const SessionData& session) { copy = session; });
    co_return copy;
}

auto SessionDataStore::has_session(std::string session_id) -> Task<bool> {
    co_return visit_session<ReadLock>(session_id, [](const ConnectionData&, const SessionData&) {});
}

bool SessionDataStore::connection_holds(std::string_view connection_id, const std::string& session_id) {
    bool holds = false;
    visit_connection<ReadLock>(connection_id, [&](const ConnectionData& connection) {
        holds = connection.sessions.contains(session_id);
    });
    return holds;
}

bool SessionDataStore::holds_session_on(const std::string& connection_id, const std::string& session_id) {
    if (connection_holds(connection_id, session_id)) {
        return true;
    }
    const auto hinted = hinted_connection(session_id);
    return hinted && hinted->view() != connection_id && connection_holds(hinted->view(), session_id);
}

auto SessionDataStore::has_session_on(std::string connection_id, std::string session_id) -> Task<bool> {
    co_return holds_session_on(connection_id, session_id);
}

auto SessionDataStore::get_session_with_connection(std::string session_id)
    -> Task<std::optional<std::pair<std::string, SessionData>>> {
    std::optional<std::pair<std::string, SessionData>> copy;
    visit_session<ReadLock>(session_id,
                            [&copy](const ConnectionData& connection, const SessionData& session) {
                                copy.emplace(connection.connection_id, session);
                            });
    co_return copy;
}

void SessionDataStore::put_session(std::string connection_id, SessionData session) {
    // Both copies are made before the lock is taken: one becomes the map key, one the hint key.
    std::string key = session.session_id;
    std::string hint_key = session.session_id;
    // Declared before the lock so that dropped records are destroyed after it is released.
    std::vector<SessionMap::node_type> dropped;
    std::size_t remaining = 0;
    {
        auto& shard = connection_shard(connection_id);
        const WriteLock guard(shard.lock);
        const auto found = shard.map.find(connection_id);
        if (found == shard.map.end()) {
            return;
        }
        auto& sessions = found->second.sessions;
        auto at = sessions.lower_bound(key);
        if (at != sessions.end() && at->first == key) {
            // The replaced record ends up in `session`, destroyed once the lock is released.
            std::swap(at->second, session);
        } else {
            if (sessions.size() >= kSessionsEvictAt) {
                const std::size_t before = found->second.history_bytes;
                dropped = trim_persisted_sessions(found->second);
                count_history_change(before, found->second.history_bytes);
                remaining = sessions.size();
                at = sessions.lower_bound(key);
            }
            sessions.emplace_hint(at, std::move(key), std::move(session));
        }
    }
    if (!dropped.empty()) {
        forget_dropped(connection_id, std::move(dropped), remaining);
    }
    record_hint(std::move(hint_key), std::move(connection_id));
}

auto SessionDataStore::upsert_session(std::string connection_id, SessionData session) -> Task<void> {
    put_session(std::move(connection_id), std::move(session));
    co_return;
}

void SessionDataStore::forget_dropped(const std::string& connection_id,
                                      std::vector<SessionMap::node_type> dropped, std::size_t remaining) {
    utils::logger()->info("SessionDataStore: Dropped {} stored sessions of connection {}, {} remaining",
                          dropped.size(), connection_id, remaining);
    drop_hints(connection_id, ids_of(dropped));
}

std::size_t SessionDataStore::history_bytes(const std::string& connection_id) {
    std::size_t bytes = 0;
    visit_connection<ReadLock>(
        connection_id, [&bytes](const ConnectionData& connection) { bytes = connection.history_bytes; });
    return bytes;
}

auto SessionDataStore::update_session(std::string session_id, SessionChange change) -> Task<bool> {
    co_return visit_session<WriteLock>(session_id,
                                       [&change](ConnectionData&, SessionData& session) { change(session); });
}

auto SessionDataStore::take_over_parent(std::string parent_id) -> Task<bool> {
    const WriteLock guard(merged_parents_.lock);
    co_return merged_parents_.ids.insert(std::move(parent_id)).second;
}

auto SessionDataStore::is_merged_parent(std::string parent_id) -> Task<bool> {
    const ReadLock guard(merged_parents_.lock);
    co_return merged_parents_.ids.contains(parent_id);
}

auto SessionDataStore::clear_merged_parents(std::set<std::string> session_ids) -> Task<void> {
    if (session_ids.empty()) {
        co_return;
    }
    const WriteLock guard(merged_parents_.lock);
    for (const auto& id : session_ids) {
        merged_parents_.ids.erase(id);
    }
}

}  // namespace kestrow::core
