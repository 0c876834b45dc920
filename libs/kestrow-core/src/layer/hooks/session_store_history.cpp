// The bound on the history of the whole live store: completed sessions of every held connection
// together.
#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrow/core/layer/hooks/session_data_store.hpp"
#include "layer/hooks/clear_flag_on_exit.hpp"

namespace kestrow::core {

namespace {

// The tunnel records that sessions of the connection name as their parent: kept by every trim.
std::set<std::string_view> history_trim_parents(const SessionDataStore::SessionMap& sessions) {
    std::set<std::string_view> parents;
    for (const auto& [id, session] : sessions) {
        if (session.parent_session_id) {
            parents.insert(*session.parent_session_id);
        }
    }
    return parents;
}

bool history_trim_may_drop(const std::string& id, const SessionData& session, const std::string& keep,
                           const std::set<std::string_view>& parents) {
    return session.persisted && session.completed_at && id != keep && !parents.contains(id);
}

// The completion time at and before which stored sessions go so that `total` bytes come down to
// `target`: the sessions that may go, as (completion time, estimated bytes), oldest first.
std::uint64_t history_trim_cutoff(std::vector<std::pair<std::uint64_t, std::size_t>>& candidates,
                                  std::size_t total, std::size_t target) {
    std::sort(candidates.begin(), candidates.end());
    std::uint64_t cutoff = 0;
    for (const auto& [completed_at, bytes] : candidates) {
        if (total <= target) {
            break;
        }
        cutoff = completed_at;
        total -= std::min(total, bytes);
    }
    return cutoff;
}

}  // namespace

void SessionDataStore::trim_store_history(const std::string& keep) {
    if (store_history_bytes() <= store_history_bytes_limit_ ||
        trimming_history_.exchange(true, std::memory_order_acquire)) {
        return;
    }
    const detail::ClearFlagOnExit reset(trimming_history_);

    // First the oldest completion time that must go, from the sizes alone (no ids are copied) ...
    std::vector<std::pair<std::uint64_t, std::size_t>> candidates;
    for (auto& shard : connections_) {
        const std::shared_lock guard(shard.lock);
        for (const auto& [connection_id, connection] : shard.map) {
            const auto parents = history_trim_parents(connection.sessions);
            for (const auto& [id, session] : connection.sessions) {
                if (history_trim_may_drop(id, session, keep, parents)) {
                    candidates.emplace_back(*session.completed_at, estimated_record_bytes(session));
                }
            }
        }
    }
    const std::uint64_t cutoff =
        history_trim_cutoff(candidates, store_history_bytes(), store_history_bytes_limit_ / 2);
    if (cutoff == 0) {
        return;
    }

    // ... then every stored session completed by then goes, one shard after the other. Sessions
    // completed since the first visit are newer than the cutoff and stay.
    for (auto& shard : connections_) {
        struct Dropped {
            std::string connection_id;
            std::vector<SessionMap::node_type> nodes;
            std::size_t remaining;
        };
        std::vector<Dropped> dropped;
        {
            const std::unique_lock guard(shard.lock);
            for (auto& [connection_id, connection] : shard.map) {
                auto& sessions = connection.sessions;
                const auto parents = history_trim_parents(sessions);
                std::vector<SessionMap::node_type> nodes;
                std::size_t history = 0;
                for (auto entry = sessions.begin(); entry != sessions.end();) {
                    const auto& [id, session] = *entry;
                    const auto current = entry++;
                    if (!session.completed_at) {
                        continue;
                    }
                    if (*session.completed_at <= cutoff &&
                        history_trim_may_drop(id, session, keep, parents)) {
                        nodes.push_back(sessions.extract(current));
                    } else {
                        history += estimated_record_bytes(session);
                    }
                }
                if (!nodes.empty()) {
                    // Recounted afresh, as the per-connection trim does.
                    count_history_change(connection.history_bytes, history);
                    connection.history_bytes = history;
                    dropped.push_back({connection_id, std::move(nodes), sessions.size()});
                }
            }
        }
        // Logged, and the records destroyed, outside the lock.
        for (auto& [connection_id, nodes, remaining] : dropped) {
            forget_dropped(connection_id, std::move(nodes), remaining);
        }
    }
}

}  // namespace kestrow::core
