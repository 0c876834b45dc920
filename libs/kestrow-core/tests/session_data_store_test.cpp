#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "kestrow/core/layer/hooks/session_data_store.hpp"
#include "kestrow/utils/log.hpp"
#include "run_task.hpp"

namespace kestrow::core {
namespace {

using testing::run_task;

// Captures the process logger's lines for the lifetime of the object.
class LogCapture {
  public:
    LogCapture() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("kestrow", sink);
        logger->set_level(spdlog::level::trace);
        utils::set_logger(logger);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() { utils::set_logger(nullptr); }
    std::string text() const { return stream_.str(); }

  private:
    std::ostringstream stream_;
};

ConnectionData connection(std::string id, std::optional<std::uint64_t> closed_at = std::nullopt) {
    auto data = ConnectionData::create(std::move(id), "127.0.0.1:5000", "TCP", "HTTP/1.1", 1, std::nullopt);
    data.closed_at = closed_at;
    return data;
}

SessionData session(std::string id, std::string connection_id) {
    SessionData data;
    data.session_id = std::move(id);
    data.connection_id = std::move(connection_id);
    data.protocol = "HTTP/1.1";
    return data;
}

class SessionDataStoreTest : public ::testing::Test {
  protected:
    boost::asio::io_context io_;
    std::unique_ptr<SessionDataStore> store_ = std::make_unique<SessionDataStore>();

    void fill(std::size_t open, std::size_t completed) {
        run_task(io_,
                 [](SessionDataStore& store, std::size_t open_count,
                    std::size_t completed_count) -> boost::asio::awaitable<void> {
                     for (std::size_t i = 0; i < completed_count; ++i) {
                         // Closed in reverse order of their ids, so the map's order is not the close order.
                         auto closed = connection(fmt::format("C{:05}", i), 10'000 - i);
                         co_await store.insert_connection(std::move(closed));
                     }
                     for (std::size_t i = 0; i < open_count; ++i) {
                         auto still_open = connection(fmt::format("O{:05}", i));
                         co_await store.insert_connection(std::move(still_open));
                     }
                 }(*store_, open, completed));
    }

    std::size_t count() { return run_task(io_, store_->connection_count()); }
    bool has(std::string id) { return run_task(io_, store_->has_connection(std::move(id))); }
    void insert(ConnectionData data) { run_task(io_, store_->insert_connection(std::move(data))); }
};

TEST_F(SessionDataStoreTest, EvictionThresholds) {
    const struct {
        const char* name;
        std::size_t open;
        std::size_t completed;
        std::size_t after_insert;
        const char* log;
    } rows[] = {
        {"899 held: no cleanup", 899, 0, 900, nullptr},
        {"900 held, 100 completed", 800, 100, 801, "Cleaned up 100 completed connections, 800 remaining"},
        {"950 held, none completed", 950, 0, 951,
         "950 connections in memory but none are completed - cannot evict"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        store_ = std::make_unique<SessionDataStore>();
        fill(row.open, row.completed);
        const LogCapture log;
        insert(connection("NEW"));
        EXPECT_EQ(count(), row.after_insert);
        if (row.log != nullptr) {
            EXPECT_NE(log.text().find(row.log), std::string::npos) << log.text();
        } else {
            EXPECT_EQ(log.text().find("SessionDataStore"), std::string::npos) << log.text();
        }
    }
}

TEST(SessionDataStoreCleanup, ThousandCompletedLeaveFiveHundredEarliestClosedFirst) {
    SessionDataStore::ConnectionMap map;
    for (std::size_t i = 0; i < 1000; ++i) {
        // Closed in reverse order of their ids, so the map's order is not the close order.
        auto id = fmt::format("C{:05}", i);
        map.emplace(id, connection(id, 10'000 - i));
    }
    const LogCapture log;
    SessionDataStore::cleanup_completed_connections(map);
    EXPECT_EQ(map.size(), 500u);
    EXPECT_NE(log.text().find("Cleaned up 500 completed connections, 500 remaining"), std::string::npos);
    // C00000 closed last (10000), C00999 first (9001): the 500 that closed first went.
    EXPECT_TRUE(map.contains("C00000"));
    EXPECT_TRUE(map.contains("C00499"));
    EXPECT_FALSE(map.contains("C00500"));
    EXPECT_FALSE(map.contains("C00999"));
}

TEST_F(SessionDataStoreTest, ReplacingAConnectionDropsItsSessions) {
    insert(connection("C1"));
    run_task(io_, store_->upsert_session("C1", session("S1", "C1")));
    EXPECT_TRUE(run_task(io_, store_->get_session("S1")));
    insert(connection("C1"));
    EXPECT_FALSE(run_task(io_, store_->get_session("S1")));
}

// Lookups go first to the connection that took the session in; a record that has since left it is
// still found wherever it is, and one that is gone is not found.
TEST_F(SessionDataStoreTest, SessionsAreFoundAfterLeavingTheConnectionThatTookThemIn) {
    insert(connection("C1"));
    run_task(io_, store_->upsert_session("C1", session("S1", "C1")));
    auto moved = run_task(io_, store_->remove_connection("C1"));
    ASSERT_TRUE(moved);
    moved->connection_id = "C2";
    insert(std::move(*moved));
    const auto found = run_task(io_, store_->get_session_with_connection("S1"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, "C2");

    insert(connection("C3"));
    run_task(io_, store_->upsert_session("C3", session("S3", "C3")));
    const auto drop = [](ConnectionData& c) { c.sessions.erase("S3"); };
    EXPECT_TRUE(run_task(io_, store_->update_connection("C3", drop)));
    EXPECT_FALSE(run_task(io_, store_->has_session("S3")));
    EXPECT_FALSE(run_task(io_, store_->update_session("S3", [](SessionData&) {})));
    EXPECT_TRUE(run_task(io_, store_->has_session("S1")));
}

// The quick test looks at the named connection and at the one that took the session in.
TEST_F(SessionDataStoreTest, HasSessionOnLooksAtTheNamedAndTheHintedConnection) {
    insert(connection("C1"));
    insert(connection("C2"));
    run_task(io_, store_->upsert_session("C1", session("S1", "C1")));

    EXPECT_TRUE(run_task(io_, store_->has_session_on("C1", "S1")));
    EXPECT_TRUE(run_task(io_, store_->has_session_on("C2", "S1")));
    EXPECT_TRUE(run_task(io_, store_->has_session_on("NOPE", "S1")));
    EXPECT_FALSE(run_task(io_, store_->has_session_on("C1", "S2")));

    run_task(io_, store_->remove_connection("C1"));
    EXPECT_FALSE(run_task(io_, store_->has_session_on("C2", "S1")));
}

TEST_F(SessionDataStoreTest, UnknownIdsChangeNothing) {
    run_task(io_, store_->upsert_session("NOPE", session("S1", "NOPE")));
    EXPECT_FALSE(run_task(io_, store_->get_session("S1")));
    bool called = false;
    EXPECT_FALSE(run_task(io_, store_->update_session("S1", [&](SessionData&) { called = true; })));
    EXPECT_FALSE(called);
    EXPECT_FALSE(run_task(io_, store_->get_connection("NOPE")));
    EXPECT_FALSE(run_task(io_, store_->remove_connection("NOPE")));
}

TEST_F(SessionDataStoreTest, LookupsAreCopiesAndChangesAreInPlace) {
    insert(connection("C1"));
    insert(connection("C2"));
    run_task(io_, store_->upsert_session("C2", session("S1", "C2")));
    auto copy = run_task(io_, store_->get_session_with_connection("S1"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->first, "C2");
    copy->second.error = true;
    EXPECT_FALSE(run_task(io_, store_->get_session("S1"))->error);
    EXPECT_TRUE(run_task(io_, store_->update_session("S1", [](SessionData& s) { s.error = true; })));
    EXPECT_TRUE(run_task(io_, store_->get_session("S1"))->error);
    EXPECT_EQ(run_task(io_, store_->get_connection("C2"))->sessions.size(), 1u);
}

TEST_F(SessionDataStoreTest, TakeOverAndClearMergedParents) {
    EXPECT_TRUE(run_task(io_, store_->take_over_parent("P")));
    EXPECT_FALSE(run_task(io_, store_->take_over_parent("P")));
    run_task(io_, store_->clear_merged_parents({}));
    EXPECT_TRUE(run_task(io_, store_->is_merged_parent("P")));
    run_task(io_, store_->clear_merged_parents({"P", "Q"}));
    EXPECT_FALSE(run_task(io_, store_->is_merged_parent("P")));
    EXPECT_TRUE(run_task(io_, store_->take_over_parent("P")));
}

TEST_F(SessionDataStoreTest, LongLivedConnectionDropsOnlyStoredSessions) {
    insert(connection("C1"));
    run_task(io_, [](SessionDataStore& store) -> boost::asio::awaitable<void> {
        // The tunnel record T, named as parent by the others, and 999 sessions of which the even ones
        // are stored.
        auto tunnel = session("T", "C1");
        tunnel.persisted = true;
        tunnel.completed_at = 0;
        const std::string c1 = "C1";
        co_await store.upsert_session(c1, tunnel);
        for (int i = 1; i < 1000; ++i) {
            auto s = session(fmt::format("S{:04}", i), "C1");
            s.parent_session_id = "T";
            s.persisted = i % 2 == 0;
            s.completed_at = static_cast<std::uint64_t>(i);
            co_await store.upsert_session(c1, s);
        }
        auto fresh = session("NEW", "C1");
        co_await store.upsert_session(c1, std::move(fresh));
    }(*store_));
    const auto held = run_task(io_, store_->get_connection("C1"));
    ASSERT_TRUE(held);
    // 1000 held: the 499 stored children go, the tunnel record and every unstored session stay.
    EXPECT_EQ(held->sessions.size(), 502u);
    EXPECT_TRUE(held->sessions.contains("T"));
    EXPECT_TRUE(held->sessions.contains("NEW"));
    for (const auto& [id, s] : held->sessions) {
        EXPECT_TRUE(!s.persisted || id == "T") << id;
    }
}

// Connections spread over every shard, closed in an order unrelated to their ids, with a run of equal
// close times straddling the cut: the 400 that closed first go (equal times by id), open ones and the
// sessions of the kept ones stay, sessions of the evicted ones are gone.
TEST_F(SessionDataStoreTest, EvictionAcrossShardsTakesTheOldestCompletedFirst) {
    constexpr std::size_t kCompleted = 880;
    constexpr std::size_t kOpen = 20;
    std::vector<std::pair<std::uint64_t, std::string>> completed;
    for (std::size_t i = 0; i < kCompleted; ++i) {
        const std::uint64_t rank = (i * 7919) % kCompleted + 1;
        // Ranks 381..420 share one time, so the cut at 400 falls inside the tie.
        const std::uint64_t closed_at = rank >= 381 && rank <= 420 ? 400 : rank;
        completed.emplace_back(closed_at, fmt::format("K{:05}", i));
    }
    run_task(
        io_,
        [](SessionDataStore& store,
           const std::vector<std::pair<std::uint64_t, std::string>>& closed) -> boost::asio::awaitable<void> {
            for (const auto& [closed_at, id] : closed) {
                auto record = connection(id, closed_at);
                co_await store.insert_connection(std::move(record));
                auto held = session("S" + id, id);
                co_await store.upsert_session(id, std::move(held));
            }
            for (std::size_t i = 0; i < kOpen; ++i) {
                const auto id = fmt::format("O{:05}", i);
                auto record = connection(id);
                co_await store.insert_connection(std::move(record));
                auto held = session("S" + id, id);
                co_await store.upsert_session(id, std::move(held));
            }
        }(*store_, completed));
    ASSERT_EQ(count(), SessionDataStore::kConnectionsEvictAt);

    const LogCapture log;
    insert(connection("NEW"));
    EXPECT_EQ(count(), SessionDataStore::kConnectionsTarget + 1);
    EXPECT_NE(log.text().find("Cleaned up 400 completed connections, 500 remaining"), std::string::npos)
        << log.text();

    std::sort(completed.begin(), completed.end());
    for (std::size_t i = 0; i < completed.size(); ++i) {
        const auto& id = completed[i].second;
        const bool kept = i >= 400;
        EXPECT_EQ(has(id), kept) << id;
        const auto found = run_task(io_, store_->get_session_with_connection("S" + id));
        EXPECT_EQ(found.has_value(), kept) << id;
        if (found) {
            EXPECT_EQ(found->first, id);
        }
    }
    for (std::size_t i = 0; i < kOpen; ++i) {
        EXPECT_TRUE(has(fmt::format("O{:05}", i)));
    }
}

// Every session leaves the connection that took it in for the next one, behind the store's back, so
// every hint names a connection that no longer holds its session; most moves cross shards.
TEST_F(SessionDataStoreTest, StaleHintsFallBackToTheScan) {
    constexpr std::size_t kCount = 32;
    const auto connection_id = [](std::size_t i) { return fmt::format("C{:02}", i % kCount); };
    const auto session_id = [](std::size_t i) { return fmt::format("S{:02}", i); };
    for (std::size_t i = 0; i < kCount; ++i) {
        insert(connection(connection_id(i)));
        run_task(io_, store_->upsert_session(connection_id(i), session(session_id(i), connection_id(i))));
    }
    std::vector<SessionData> moving;
    for (std::size_t i = 0; i < kCount; ++i) {
        const auto take = [&](ConnectionData& c) {
            auto node = c.sessions.extract(session_id(i));
            moving.push_back(std::move(node.mapped()));
        };
        ASSERT_TRUE(run_task(io_, store_->update_connection(connection_id(i), take)));
    }
    for (std::size_t i = 0; i < kCount; ++i) {
        const auto put = [&](ConnectionData& c) { c.sessions.emplace(session_id(i), std::move(moving[i])); };
        ASSERT_TRUE(run_task(io_, store_->update_connection(connection_id(i + 1), put)));
    }

    for (std::size_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(session_id(i));
        const auto mark = [](SessionData& s) { s.error = true; };
        EXPECT_TRUE(run_task(io_, store_->update_session(session_id(i), mark)));
        const auto found = run_task(io_, store_->get_session_with_connection(session_id(i)));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->first, connection_id(i + 1));
        EXPECT_TRUE(found->second.error);
        const auto holder = run_task(io_, store_->get_connection(connection_id(i + 1)));
        ASSERT_TRUE(holder);
        EXPECT_TRUE(holder->sessions.at(session_id(i)).error);
    }

    // Replacing C00 drops the session it received; the hint and the scan both miss it now.
    insert(connection(connection_id(0)));
    EXPECT_FALSE(run_task(io_, store_->has_session(session_id(kCount - 1))));
    EXPECT_FALSE(run_task(io_, store_->update_session(session_id(kCount - 1), [](SessionData&) {})));
    EXPECT_TRUE(run_task(io_, store_->has_session(session_id(0))));
}

// More sessions than hints are kept: hint shards drop their hints on the way, and every session is
// still found in its connection.
TEST_F(SessionDataStoreTest, SessionsBeyondTheHintLimitAreAllFound) {
    constexpr std::size_t kConnections = 64;
    constexpr std::size_t kSessions =
        SessionDataStore::kOwnerHintLimit + SessionDataStore::kOwnerHintLimit / 10;
    static_assert(kSessions / kConnections < SessionDataStore::kSessionsEvictAt);
    const std::size_t misplaced =
        run_task(io_, [](SessionDataStore& store) -> boost::asio::awaitable<std::size_t> {
            for (std::size_t c = 0; c < kConnections; ++c) {
                auto record = connection(fmt::format("C{:02}", c));
                co_await store.insert_connection(std::move(record));
            }
            for (std::size_t i = 0; i < kSessions; ++i) {
                const auto owner = fmt::format("C{:02}", i % kConnections);
                auto held = session(fmt::format("S{:06}", i), owner);
                co_await store.upsert_session(owner, std::move(held));
            }
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < kSessions; ++i) {
                const auto id = fmt::format("S{:06}", i);
                const auto found = co_await store.get_session_with_connection(id);
                if (!found || found->first != fmt::format("C{:02}", i % kConnections)) {
                    ++wrong;
                }
            }
            co_return wrong;
        }(*store_));
    EXPECT_EQ(misplaced, 0u);
}

// Threads, each on its own io_context, work on their own connections and on one shared connection at
// once, while completed connections pushed in alongside trigger evictions. The end state is exact.
TEST(SessionDataStoreConcurrency, ManyThreadsEndInTheExpectedState) {
    constexpr std::size_t kThreads = 8;
    constexpr std::size_t kOpen = 24;
    constexpr std::size_t kCompleted = 120;
    constexpr std::size_t kSessions = 6;
    constexpr std::size_t kUpdates = 20;
    static_assert(kThreads * (kOpen + kCompleted) > SessionDataStore::kConnectionsEvictAt);
    const auto open_id = [](std::size_t t, std::size_t c) { return fmt::format("T{}O{:02}", t, c); };
    const auto completed_id = [](std::size_t t, std::size_t c) { return fmt::format("T{}K{:03}", t, c); };
    const auto session_id = [](std::size_t t, std::size_t c, std::size_t s) {
        return fmt::format("T{}O{:02}S{}", t, c, s);
    };
    const auto removed = [](std::size_t c) { return c % 4 == 0; };

    SessionDataStore store;
    boost::asio::io_context io;
    run_task(io, store.insert_connection(connection("SHARED")));
    run_task(io, store.upsert_session("SHARED", session("SHARED-S", "SHARED")));

    const auto work = [&](std::size_t t) -> boost::asio::awaitable<void> {
        for (std::size_t c = 0; c < kOpen; ++c) {
            // Completed ones interleaved with the open ones, so evictions run while sessions are busy.
            auto open = connection(open_id(t, c));
            co_await store.insert_connection(std::move(open));
            for (std::size_t k = c * kCompleted / kOpen; k < (c + 1) * kCompleted / kOpen; ++k) {
                auto done = connection(completed_id(t, k), t * 1000 + k + 1);
                co_await store.insert_connection(std::move(done));
            }
        }
        const std::string shared_connection = "SHARED";
        const std::string shared_session = "SHARED-S";
        auto joining = session(fmt::format("SHARED-T{}", t), shared_connection);
        co_await store.upsert_session(shared_connection, std::move(joining));
        for (std::size_t s = 0; s < kSessions; ++s) {
            for (std::size_t c = 0; c < kOpen; ++c) {
                const auto owner = open_id(t, c);
                auto fresh = session(session_id(t, c, s), owner);
                co_await store.upsert_session(owner, std::move(fresh));
            }
        }
        const SessionDataStore::SessionChange count_sent = [](SessionData& s) { ++s.bytes_sent; };
        const SessionDataStore::SessionChange count_received = [](SessionData& s) { ++s.bytes_received; };
        const auto ignore = [](const SessionData&) {};
        for (std::size_t u = 0; u < kUpdates; ++u) {
            for (std::size_t c = 0; c < kOpen; ++c) {
                for (std::size_t s = 0; s < kSessions; ++s) {
                    const auto own = session_id(t, c, s);
                    const bool own_changed = co_await store.update_session(own, count_sent);
                    EXPECT_TRUE(own_changed);
                    const bool shared_changed = co_await store.update_session(shared_session, count_received);
                    EXPECT_TRUE(shared_changed);
                    // Another thread's session, held or not yet: only the lookup's safety matters here.
                    const auto other = session_id((t + 1) % kThreads, c, s);
                    static_cast<void>(store.peek_session(other, ignore));
                }
            }
        }
        for (std::size_t c = 0; c < kOpen; ++c) {
            const auto owner = open_id(t, c);
            for (std::size_t s = 0; s < kSessions; ++s) {
                const auto own = session_id(t, c, s);
                const auto found = co_await store.get_session_with_connection(own);
                EXPECT_TRUE(found && found->first == owner && found->second.bytes_sent == kUpdates);
            }
            if (removed(c)) {
                const auto record = co_await store.remove_connection(owner);
                EXPECT_TRUE(record && record->sessions.size() == kSessions);
            }
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&work, t] {
            boost::asio::io_context own;
            run_task(own, work(t));
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    std::size_t held = 1;
    std::size_t completed_held = 0;
    for (std::size_t t = 0; t < kThreads; ++t) {
        for (std::size_t c = 0; c < kOpen; ++c) {
            SCOPED_TRACE(open_id(t, c));
            const auto record = run_task(io, store.get_connection(open_id(t, c)));
            ASSERT_EQ(record.has_value(), !removed(c));
            for (std::size_t s = 0; s < kSessions; ++s) {
                const auto found = run_task(io, store.get_session_with_connection(session_id(t, c, s)));
                ASSERT_EQ(found.has_value(), !removed(c));
                if (found) {
                    EXPECT_EQ(found->first, open_id(t, c));
                    EXPECT_EQ(found->second.bytes_sent, kUpdates);
                    EXPECT_EQ(record->sessions.at(session_id(t, c, s)).bytes_sent, kUpdates);
                }
            }
            held += record ? 1 : 0;
        }
        for (std::size_t k = 0; k < kCompleted; ++k) {
            completed_held += run_task(io, store.has_connection(completed_id(t, k))) ? 1 : 0;
        }
    }
    EXPECT_LT(completed_held, kThreads * kCompleted) << "no eviction ran";
    EXPECT_EQ(run_task(io, store.connection_count()), held + completed_held);
    const auto shared = run_task(io, store.get_connection("SHARED"));
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->sessions.size(), kThreads + 1);
    EXPECT_EQ(shared->sessions.at("SHARED-S").bytes_received, kThreads * kOpen * kSessions * kUpdates);
}

}  // namespace
}  // namespace kestrow::core
