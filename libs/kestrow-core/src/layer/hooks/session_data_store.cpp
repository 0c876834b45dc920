#include "kestrow/core/layer/hooks/session_data_store.hpp"

#include <mutex>
#include <shared_mutex>

#include <algorithm>

#include "kestrow/utils/log.hpp"

namespace kestrow::core {

SessionDataStore::SessionDataStore()
    : connections_(std::make_shared<Connections>()), merged_parents_(std::make_shared<MergedParents>()) {}

SessionData* SessionDataStore::find_session(ConnectionMap& map, const std::string& session_id,
                                            std::string* connection_id) {
    for (auto& [id, connection] : map) {
        if (connection.sessions.empty()) {
            continue;
        }
        const auto found = connection.sessions.find(session_id);
        if (found != connection.sessions.end()) {
            if (connection_id != nullptr) {
                *connection_id = id;
            }
            return &found->second;
        }
    }
    return nullptr;
}

namespace {

// More hints than this are dropped at once; lookups then scan until sessions are added again.
constexpr std::size_t kOwnerHintLimit = 50000;

}  // namespace

SessionData* SessionDataStore::locate_session(Connections& state, const std::string& session_id,
                                              std::string* connection_id) {
    if (const auto hint = state.owners.find(session_id); hint != state.owners.end()) {
        if (const auto connection = state.map.find(hint->second); connection != state.map.end()) {
            if (const auto found = connection->second.sessions.find(session_id);
                found != connection->second.sessions.end()) {
                if (connection_id != nullptr) {
                    *connection_id = connection->first;
                }
                return &found->second;
            }
        }
    }
    return find_session(state.map, session_id, connection_id);
}

void SessionDataStore::cleanup_completed_connections(ConnectionMap& map) {
    std::vector<std::pair<std::string, std::uint64_t>> completed;
    for (const auto& [id, connection] : map) {
        if (connection.closed_at) {
            completed.emplace_back(id, *connection.closed_at);
        }
    }
    if (completed.empty()) {
        utils::logger()->warn(
            "SessionDataStore: {} connections in memory but none are completed - cannot evict", map.size());
        return;
    }
    std::stable_sort(completed.begin(), completed.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    const std::size_t excess = map.size() > kConnectionsTarget ? map.size() - kConnectionsTarget : 0;
    const std::size_t to_remove = std::min(excess, completed.size());
    for (std::size_t i = 0; i < to_remove; ++i) {
        map.erase(completed[i].first);
    }
    utils::logger()->info("SessionDataStore: Cleaned up {} completed connections, {} remaining", to_remove,
                          map.size());
}

void SessionDataStore::trim_persisted_sessions(ConnectionData& connection) {
    std::set<std::string> parents;
    for (const auto& [id, session] : connection.sessions) {
        if (session.parent_session_id) {
            parents.insert(*session.parent_session_id);
        }
    }
    std::vector<std::pair<std::string, std::uint64_t>> stored;
    for (const auto& [id, session] : connection.sessions) {
        if (session.persisted && !parents.contains(id)) {
            stored.emplace_back(id, session.completed_at.value_or(session.created_at));
        }
    }
    std::stable_sort(stored.begin(), stored.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    const std::size_t held = connection.sessions.size();
    const std::size_t excess = held > kSessionsTarget ? held - kSessionsTarget : 0;
    const std::size_t to_remove = std::min(excess, stored.size());
    for (std::size_t i = 0; i < to_remove; ++i) {
        connection.sessions.erase(stored[i].first);
    }
    if (to_remove > 0) {
        utils::logger()->info("SessionDataStore: Dropped {} stored sessions of connection {}, {} remaining",
                              to_remove, connection.connection_id, connection.sessions.size());
    }
}

auto SessionDataStore::insert_connection(ConnectionData connection) -> Task<void> {
    const auto state = connections_;
    const std::unique_lock guard(state->lock);
    if (state->map.size() >= kConnectionsEvictAt) {
        cleanup_completed_connections(state->map);
    }
    auto id = connection.connection_id;
    state->map.insert_or_assign(std::move(id), std::move(connection));
    co_return;
}

auto SessionDataStore::get_connection(std::string connection_id) -> Task<std::optional<ConnectionData>> {
    const auto state = connections_;
    const std::shared_lock guard(state->lock);
    const auto found = state->map.find(connection_id);
    if (found == state->map.end()) {
        co_return std::nullopt;
    }
    co_return found->second;
}

auto SessionDataStore::has_connection(std::string connection_id) -> Task<bool> {
    const auto state = connections_;
    const std::shared_lock guard(state->lock);
    co_return state->map.contains(connection_id);
}

auto SessionDataStore::read_connection(std::string connection_id,
                                       std::function<void(const ConnectionData&)> reader) -> Task<bool> {
    const auto state = connections_;
    const std::shared_lock guard(state->lock);
    const auto found = state->map.find(connection_id);
    if (found == state->map.end()) {
        co_return false;
    }
    reader(found->second);
    co_return true;
}

auto SessionDataStore::update_connection(std::string connection_id, ConnectionChange change) -> Task<bool> {
    const auto state = connections_;
    const std::unique_lock guard(state->lock);
    const auto found = state->map.find(connection_id);
    if (found == state->map.end()) {
        co_return false;
    }
    change(found->second);
    co_return true;
}

auto SessionDataStore::remove_connection(std::string connection_id) -> Task<std::optional<ConnectionData>> {
    const auto state = connections_;
    const std::unique_lock guard(state->lock);
    auto node = state->map.extract(connection_id);
    if (node.empty()) {
        co_return std::nullopt;
    }
    for (const auto& [id, session] : node.mapped().sessions) {
        state->owners.erase(id);
    }
    co_return std::move(node.mapped());
}

auto SessionDataStore::session_ids(std::string connection_id) -> Task<std::set<std::string>> {
    const auto state = connections_;
    const std::shared_lock guard(state->lock);
    std::set<std::string> ids;
    const auto found = state->map.find(connection_id);
    if (found != state->map.end()) {
        for (const auto& [id, session] : found->second.sessions) {
            ids.insert(id);
        }
    }
    co_return ids;
}

auto SessionDataStore::connection_count() -> Task<std::size_t> {
    const auto state = connections_;
    const std::shared_lock guard(state->lock);
    co_return state->map.size();
}

auto SessionDataStore::get_session(std::string session_id) -> Task<std::optional<SessionData>> {
    const auto state = connections_;
    const std::shared_lock guard(state->lock);
    const SessionData* found = locate_session(*state, session_id, nullptr);
    if (found == nullptr) {
        co_return std::nullopt;
    }
    co_return *found;
}

auto SessionDataStore::has_session(std::string session_id) -> Task<bool> {
    const auto state = connections_;
    const std::shared_lock guard(state->lock);
    co_return locate_session(*state, session_id, nullptr) != nullptr;
}

auto SessionDataStore::get_session_with_connection(std::string session_id)
    -> Task<std::optional<std::pair<std::string, SessionData>>> {
    const auto state = connections_;
    const std::shared_lock guard(state->lock);
    std::string connection_id;
    const SessionData* found = locate_session(*state, session_id, &connection_id);
    if (found == nullptr) {
        co_return std::nullopt;
    }
    co_return std::pair<std::string, SessionData>(std::move(connection_id), *found);
}

auto SessionDataStore::read_session(std::string session_id, std::function<void(const SessionData&)> reader)
    -> Task<bool> {
    const auto state = connections_;
    const std::shared_lock guard(state->lock);
    const SessionData* found = locate_session(*state, session_id, nullptr);
    if (found == nullptr) {
        co_return false;
    }
    reader(*found);
    co_return true;
}

auto SessionDataStore::upsert_session(std::string connection_id, SessionData session) -> Task<void> {
    const auto state = connections_;
    const std::unique_lock guard(state->lock);
    const auto found = state->map.find(connection_id);
    if (found == state->map.end()) {
        co_return;
    }
    auto& sessions = found->second.sessions;
    if (!sessions.contains(session.session_id) && sessions.size() >= kSessionsEvictAt) {
        trim_persisted_sessions(found->second);
    }
    if (state->owners.size() >= kOwnerHintLimit) {
        state->owners.clear();
    }
    state->owners.insert_or_assign(session.session_id, connection_id);
    auto id = session.session_id;
    sessions.insert_or_assign(std::move(id), std::move(session));
    co_return;
}

auto SessionDataStore::update_session(std::string session_id, SessionChange change) -> Task<bool> {
    const auto state = connections_;
    const std::unique_lock guard(state->lock);
    SessionData* found = locate_session(*state, session_id, nullptr);
    if (found == nullptr) {
        co_return false;
    }
    change(*found);
    co_return true;
}

auto SessionDataStore::take_over_parent(std::string parent_id) -> Task<bool> {
    const auto state = merged_parents_;
    const std::unique_lock guard(state->lock);
    co_return state->ids.insert(std::move(parent_id)).second;
}

auto SessionDataStore::is_merged_parent(std::string parent_id) -> Task<bool> {
    const auto state = merged_parents_;
    const std::shared_lock guard(state->lock);
    co_return state->ids.contains(parent_id);
}

auto SessionDataStore::clear_merged_parents(std::set<std::string> session_ids) -> Task<void> {
    if (session_ids.empty()) {
        co_return;
    }
    const auto state = merged_parents_;
    const std::unique_lock guard(state->lock);
    for (const auto& id : session_ids) {
        state->ids.erase(id);
    }
}

}  // namespace kestrow::core
