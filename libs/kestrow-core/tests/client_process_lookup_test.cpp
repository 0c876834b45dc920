#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "hooks_test_support.hpp"

// When the hooks handler looks up the process behind a client connection: only once a session of the
// connection starts, once per connection, and once for the connections of one client port in a short
// while.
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
