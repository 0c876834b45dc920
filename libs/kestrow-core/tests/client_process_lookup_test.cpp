#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hooks_test_support.hpp"

// When the hooks handler looks up the process behind a client connection: only once a session of the
// connection starts, once per connection, and once for the connections of one client port in a short
// while; and how an answer that comes after the connection's requests still reaches their records.
namespace kestrow::core {
namespace {

using boost::asio::awaitable;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using testing::HooksHarness;

platform::ProcessInfo looked_up_curl() {
    platform::ProcessInfo info;
    info.command = "curl";
    info.pid = 4242;
    return info;
}

// A lookup that finds curl and counts how often it was asked.
struct CountingLookup {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    platform::ProcessLookupCache::Lookup function() const {
        return [calls = calls](const platform::AcceptedEnds&) -> std::optional<platform::ProcessInfo> {
            ++*calls;
            return looked_up_curl();
        };
    }
};

ConnectionInfo client_on(std::uint16_t port) {
    return ConnectionInfo{tcp::endpoint(make_address("127.0.0.1"), port), "TCP", "HTTP/1.1",
                          tcp::endpoint(make_address("127.0.0.1"), 8800)};
}

SessionInit request_on(const std::string& connection_id) {
    SessionInit init;
    init.connection_id = connection_id;
    init.protocol = "HTTP";
    init.phase = SessionPhase::HttpRequest;
    init.method = "GET";
    init.url = "http://example.test/";
    return init;
}

// Accepts a connection from `port`, starts and completes `sessions` sessions on it, closes it; gives
// back the sessions' ids.
awaitable<std::vector<std::string>> serve_client_sessions(SessionHooksHandler& hooks, std::uint16_t port,
                                                          int sessions) {
    const metrics::Timing no_timing;
    const auto connection = co_await hooks.on_connection_accepted(client_on(port), no_timing);
    std::vector<std::string> ids;
    for (int i = 0; i < sessions; ++i) {
        const auto id = co_await hooks.on_session_started(request_on(connection), no_timing);
        SessionFinalInfo done;
        done.status_code = 200;
        (void)co_await hooks.on_session_completed(id, std::move(done), no_timing);
        ids.push_back(id);
    }
    co_await hooks.on_connection_closed(connection, CloseReason::Normal());
    co_return ids;
}

TEST(ClientProcessLookup, AConnectionWithoutASessionCostsNoLookup) {
    const CountingLookup lookup;
    HooksHarness harness(lookup.function());
    // A client that sends garbage: accepted, never starts a session, closed.
    EXPECT_TRUE(harness.run(serve_client_sessions(*harness.handler, 53001, 0)).empty());
    EXPECT_EQ(*lookup.calls, 0);
    const auto saves = harness.connections->saves();
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_FALSE(saves[1].client_process_info);
}

TEST(ClientProcessLookup, TheFirstSessionLooksUpOnceForItsWholeConnection) {
    const CountingLookup lookup;
    HooksHarness harness(lookup.function());
    const auto ids = harness.run(serve_client_sessions(*harness.handler, 53002, 3));
    ASSERT_EQ(ids.size(), 3u);
    for (const auto& id : ids) {
        const auto row = harness.sessions->row(id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->process_name, "curl");
        EXPECT_EQ(row->process_id, "4242");
    }
    EXPECT_EQ(*lookup.calls, 1);
    const auto saves = harness.connections->saves();
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(saves.back().client_process_info, looked_up_curl());
}

// A lookup that answers curl only once the test lets it (it always does at the latest when destroyed),
// as a slow search of the system's open files would.
class HeldLookup {
  public:
    ~HeldLookup() { release(); }

    platform::ProcessLookupCache::Lookup function() {
        return [this](const platform::AcceptedEnds&) -> std::optional<platform::ProcessInfo> {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return open_; });
            return looked_up_curl();
        };
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        released_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
};

// The live events of one type among `events` (JSON texts) that mention `session_id`.
std::vector<std::string> events_of(const std::vector<std::string>& events, const std::string& type,
                                   const std::string& session_id) {
    std::vector<std::string> found;
    for (const auto& event : events) {
        if (event.find("\"type\":\"" + type + "\"") != std::string::npos &&
            event.find(session_id) != std::string::npos)
            found.push_back(event);
    }
    return found;
}

bool names_curl(const std::string& event) {
    return event.find(R"("process_id":"4242","process_name":"curl")") != std::string::npos;
}

TEST(ClientProcessLookup, ARequestDoesNotWaitForTheLookupAndItsRecordsGetTheLateAnswer) {
    HeldLookup lookup;
    HooksHarness harness(lookup.function());
    std::string connection;
    std::string session;
    harness.run([&]() -> awaitable<void> {
        const metrics::Timing no_timing;
        connection = co_await harness.handler->on_connection_accepted(client_on(53005), no_timing);
        session = co_await harness.handler->on_session_started(request_on(connection), no_timing);
        SessionFinalInfo done;
        done.status_code = 200;
        // The lookup has not answered: the request completes and is saved without it.
        (void)co_await harness.handler->on_session_completed(session, std::move(done), no_timing);
    }());
    ASSERT_TRUE(harness.persistence->wait_for_queued_saves(std::chrono::seconds(5)));
    const auto saved = harness.sessions->row(session);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->process_id);
    const auto before = harness.drain();
    const auto completed = events_of(before, "SessionCompleted", session);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_NE(completed[0].find(R"("process_id":null,"process_name":null)"), std::string::npos)
        << completed[0];

    lookup.release();
    harness.run([&]() -> awaitable<void> {
        co_await testing::until_client_process_known(*harness.handler, connection);
    }());
    ASSERT_TRUE(harness.persistence->wait_for_queued_saves(std::chrono::seconds(5)));
    const auto row = harness.sessions->row(session);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->process_id, "4242");
    EXPECT_EQ(row->process_name, "curl");
    // The page learns it from the session's completion, announced again with the process.
    const auto again = events_of(harness.drain(), "SessionCompleted", session);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(names_curl(again[0])) << again[0];

    harness.run([&]() -> awaitable<void> {
        co_await harness.handler->on_connection_closed(connection, CloseReason::Normal());
    }());
    const auto saves = harness.connections->saves();
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(saves.back().client_process_info, looked_up_curl());
}

TEST(ClientProcessLookup, AClosingConnectionWaitsForItsLookup) {
    HeldLookup lookup;
    HooksHarness harness(lookup.function());
    std::thread releaser([&lookup] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lookup.release();
    });
    const auto ids = harness.run(serve_client_sessions(*harness.handler, 53006, 2));
    releaser.join();
    ASSERT_EQ(ids.size(), 2u);
    const auto events = harness.drain();
    for (const auto& id : ids) {
        const auto row = harness.sessions->row(id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->process_name, "curl");
        const auto completed = events_of(events, "SessionCompleted", id);
        ASSERT_FALSE(completed.empty());
        EXPECT_TRUE(names_curl(completed.back())) << completed.back();
    }
    const auto saves = harness.connections->saves();
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(saves.back().client_process_info, looked_up_curl());
}

TEST(ClientProcessLookup, AnAnswerAfterTheConnectionLeftMemoryStillReachesItsRows) {
    HeldLookup lookup;
    // The close waits a millisecond only: the connection and its session leave memory unnamed.
    HooksHarness harness(lookup.function(), true, std::chrono::milliseconds(1));
    const auto ids = harness.run(serve_client_sessions(*harness.handler, 53007, 1));
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_TRUE(harness.persistence->wait_for_queued_saves(std::chrono::seconds(5)));
    const auto saved = harness.sessions->row(ids[0]);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->process_name);
    const auto closing = harness.connections->saves();
    ASSERT_EQ(closing.size(), 2u);
    EXPECT_FALSE(closing.back().client_process_info);

    lookup.release();
    // The answer is written behind the rows once it comes.
    for (int i = 0; i < 500 && !harness.sessions->row(ids[0])->process_name; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(harness.persistence->wait_for_queued_saves(std::chrono::seconds(5)));
    EXPECT_EQ(harness.sessions->row(ids[0])->process_name, "curl");
    EXPECT_EQ(harness.sessions->row(ids[0])->process_id, "4242");
    const auto stored = harness.connections->row(saved->connection_id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->client_process_info, looked_up_curl());
}

TEST(ClientProcessLookup, AnswersAreSharedByClientPortForAWhile) {
    const CountingLookup lookup;
    HooksHarness harness(lookup.function());
    (void)harness.run(serve_client_sessions(*harness.handler, 53003, 1));
    (void)harness.run(serve_client_sessions(*harness.handler, 53003, 1));
    EXPECT_EQ(*lookup.calls, 1);
    (void)harness.run(serve_client_sessions(*harness.handler, 53004, 1));
    EXPECT_EQ(*lookup.calls, 2);
}

}  // namespace
}  // namespace kestrow::core
