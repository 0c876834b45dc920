#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <string>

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

}  // namespace
}  // namespace kestrow::core
