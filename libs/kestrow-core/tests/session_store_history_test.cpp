// The live store's history over all connections together stays within its byte bound: many busy
// connections cannot each keep their own per-connection history, the oldest stored records go first,
// and records not yet stored and tunnel records named as parents always stay.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kestrow/core/layer/hooks/session_data_store.hpp"
#include "kestrow/core/layer/hooks/session_record_size.hpp"
#include "run_task.hpp"

namespace kestrow::core {
namespace {

constexpr std::size_t kStoreTestConnectionLimit = 256 * 1024;
constexpr std::size_t kStoreTestStoreLimit = 512 * 1024;
constexpr std::size_t kStoreTestBody = 8 * 1024;

ConnectionData store_test_connection(const std::string& id) {
    return ConnectionData::create(id, "127.0.0.1:1", "TCP", "HTTP/1.1", 1, std::nullopt);
}

SessionData store_test_session(const std::string& id, const std::string& connection_id) {
    SessionData data;
    data.session_id = id;
    data.connection_id = connection_id;
    data.protocol = "HTTP/1.1";
    data.response.emplace();
    data.response->body = std::vector<std::uint8_t>(kStoreTestBody, 'b');
    return data;
}

// Adds a session to the connection and completes it at `at`, stored or not.
bool store_test_complete(SessionDataStore& store, const std::string& connection_id, const std::string& id,
                         std::uint64_t at, bool stored = true) {
    store.put_session(connection_id, store_test_session(id, connection_id));
    return store.complete_session(id, [&](const ConnectionData&, SessionData& session) {
        session.completed_at = at;
        session.persisted = stored;
    });
}

// What the store really holds: the estimated bytes of every completed session of the connections,
// and the sum of the connections' own counts.
struct HeldHistory {
    std::size_t estimated = 0;
    std::size_t counted = 0;
};

HeldHistory held_history(SessionDataStore& store, const std::vector<std::string>& connection_ids) {
    HeldHistory held;
    for (const auto& id : connection_ids) {
        store.peek_connection(id, [&](const ConnectionData& connection) {
            held.counted += connection.history_bytes;
            for (const auto& [session_id, session] : connection.sessions) {
                if (session.completed_at) {
                    held.estimated += estimated_record_bytes(session);
                }
            }
        });
    }
    return held;
}

TEST(SessionStoreHistory, ManyConnectionsStayWithinTheStoreBoundAndTheOldestGoFirst) {
    SessionDataStore store(kStoreTestConnectionLimit, kStoreTestStoreLimit);
    constexpr int kConnections = 40;
    constexpr int kRounds = 12;
    // Each connection alone stays under its own bound; together they are far over the store's.
    const std::size_t record = estimated_record_bytes(store_test_session("SES-sized", "CON000"));
    ASSERT_LT(kRounds * record, kStoreTestConnectionLimit);
    ASSERT_GT(kConnections * kRounds * record, 4 * kStoreTestStoreLimit);
    std::vector<std::string> connections;
    for (int c = 0; c < kConnections; ++c) {
        connections.push_back(fmt::format("CON{:03}", c));
        store.put_connection(store_test_connection(connections.back()));
    }
    // Round by round, every connection completes one more session, one millisecond apart.
    std::uint64_t at = 1;
    std::vector<std::pair<std::uint64_t, std::string>> completed;
    for (int round = 0; round < kRounds; ++round) {
        for (const auto& connection : connections) {
            const auto id = fmt::format("SES-{}-{:02}", connection, round);
            ASSERT_TRUE(store_test_complete(store, connection, id, at));
            completed.emplace_back(at++, id);
            ASSERT_LE(store.store_history_bytes(), store.store_history_bytes_limit());
            ASSERT_TRUE(store.holds_session_on(connection, id)) << "the session just completed stays";
        }
    }

    const auto held = held_history(store, connections);
    EXPECT_EQ(held.counted, store.store_history_bytes());
    EXPECT_EQ(held.estimated, store.store_history_bytes());
    EXPECT_GT(held.estimated, 0u);
    // The records held are the newest ones: once one is held, every later one is too.
    bool newer_held = false;
    std::size_t held_count = 0;
    for (const auto& [time, id] : completed) {
        const bool holds = store.peek_session(id, [](const SessionData&) {});
        EXPECT_FALSE(newer_held && !holds) << "a newer record was dropped before an older one: " << id;
        newer_held = newer_held || holds;
        held_count += holds ? 1 : 0;
    }
    EXPECT_GT(held_count, 1u);
    EXPECT_LT(held_count, completed.size());
}

TEST(SessionStoreHistory, RecordsNotStoredYetAndNamedParentsStayOverTheBound) {
    SessionDataStore store(kStoreTestConnectionLimit, kStoreTestStoreLimit);
    store.put_connection(store_test_connection("CON-tunnel"));
    store.put_connection(store_test_connection("CON-busy"));
    ASSERT_TRUE(store_test_complete(store, "CON-tunnel", "SES-tunnel", 1));
    ASSERT_TRUE(store_test_complete(store, "CON-tunnel", "SES-unsaved", 2, false));
    auto inner = store_test_session("SES-inner", "CON-tunnel");
    inner.parent_session_id = "SES-tunnel";
    store.put_session("CON-tunnel", std::move(inner));
    for (int i = 0; i < 200; ++i) {
        // Kept under the per-connection bound by its own trim; the store's bound is the one tested.
        ASSERT_TRUE(store_test_complete(store, "CON-busy", fmt::format("SES-busy-{:03}", i), 10 + i));
    }
    EXPECT_TRUE(store.peek_session("SES-tunnel", [](const SessionData&) {}));
    EXPECT_TRUE(store.peek_session("SES-unsaved", [](const SessionData&) {}));
    EXPECT_TRUE(store.peek_session("SES-inner", [](const SessionData&) {}));

    // A second connection as busy as the first brings the two over the store's bound.
    store.put_connection(store_test_connection("CON-busy2"));
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(store_test_complete(store, "CON-busy2", fmt::format("SES-busy2-{:03}", i), 1000 + i));
        store.put_connection(store_test_connection(fmt::format("CON-more-{:03}", i)));
        ASSERT_TRUE(store_test_complete(store, fmt::format("CON-more-{:03}", i),
                                        fmt::format("SES-more-{:03}", i), 1000 + i));
        ASSERT_LE(store.store_history_bytes(), store.store_history_bytes_limit());
    }
    EXPECT_TRUE(store.peek_session("SES-tunnel", [](const SessionData&) {}));
    EXPECT_TRUE(store.peek_session("SES-unsaved", [](const SessionData&) {}));
    EXPECT_TRUE(store.peek_session("SES-inner", [](const SessionData&) {}));
    EXPECT_FALSE(store.peek_session("SES-busy-199", [](const SessionData&) {}))
        << "the older connection's stored records went first";
}

TEST(SessionStoreHistory, TheSumFollowsConnectionsLeavingAndBeingReplaced) {
    SessionDataStore store(kStoreTestConnectionLimit, kStoreTestStoreLimit);
    std::vector<std::string> connections;
    for (int c = 0; c < 4; ++c) {
        connections.push_back(fmt::format("CON{}", c));
        store.put_connection(store_test_connection(connections.back()));
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(store_test_complete(store, connections.back(), fmt::format("SES{}-{}", c, i), 1 + i));
        }
    }
    EXPECT_EQ(store.store_history_bytes(), held_history(store, connections).estimated);

    boost::asio::io_context io;
    const auto removed = [&](const std::string& id) {
        return testing::run_task(io, store.remove_connection(id));
    };
    ASSERT_TRUE(removed("CON0"));
    // Replaced by a record without sessions.
    store.put_connection(store_test_connection("CON1"));
    // Changed in place by a caller that empties it.
    store.change_connection("CON2", [](ConnectionData& connection) {
        connection.sessions.clear();
        connection.history_bytes = 0;
    });
    EXPECT_EQ(store.store_history_bytes(), held_history(store, {"CON3"}).estimated);
    ASSERT_TRUE(removed("CON3"));
    EXPECT_EQ(store.store_history_bytes(), 0u);
}

TEST(SessionStoreHistory, ConcurrentCompletionsOnManyConnectionsKeepTheSumTrue) {
    SessionDataStore store(kStoreTestConnectionLimit, kStoreTestStoreLimit);
    constexpr int kThreads = 6;
    constexpr int kPerThread = 4;
    constexpr int kSessions = 40;
    std::vector<std::string> connections;
    for (int c = 0; c < kThreads * kPerThread; ++c) {
        connections.push_back(fmt::format("CON{:03}", c));
        store.put_connection(store_test_connection(connections.back()));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&store, &connections, t] {
            for (int i = 0; i < kSessions; ++i) {
                for (int c = 0; c < kPerThread; ++c) {
                    const auto& connection = connections[static_cast<std::size_t>(t * kPerThread + c)];
                    store_test_complete(store, connection, fmt::format("SES-{}-{:03}", connection, i),
                                        1 + static_cast<std::uint64_t>(i));
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // A completion that met another one's trim left it to that one; one more call settles the rest.
    store.trim_store_history("");
    EXPECT_LE(store.store_history_bytes(), store.store_history_bytes_limit());
    const auto held = held_history(store, connections);
    EXPECT_EQ(held.counted, store.store_history_bytes());
    EXPECT_EQ(held.estimated, store.store_history_bytes());
}

}  // namespace
}  // namespace kestrow::core
