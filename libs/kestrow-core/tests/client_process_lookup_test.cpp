#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "hooks_test_support.hpp"

// When the hooks handler looks up the process behind a client connection: as soon as the connection
// is accepted (not for bytes that matched no protocol), once per connection, and once for the
// connections of one client port in a short while; no session's start waits for it, a request's answer
// waits for it only a short while, and an answer that comes later still reaches the records of the
// connection's requests.
namespace kestrow::core {
namespace {

using boost::asio::awaitable;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using testing::HooksHarness;

ProcessInfo looked_up_curl() {
    ProcessInfo info;
    info.command = "curl";
    info.pid = 4242;
    return info;
}

// A lookup that finds curl and counts how often it was asked.
struct CountingLookup {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    ProcessLookupCache::Lookup function() const {
        return [calls = calls](const AcceptedEnds&) -> std::optional<ProcessInfo> {
            ++*calls;
            return looked_up_curl();
        };
    }
};

ConnectionInfo client_on(std::uint16_t port) {
    return ConnectionInfo{tcp::endpoint(make_address("127.0.0.1"), port), "TCP", "HTTP/1.1",
                          tcp::endpoint(make_address("127.0.0.1"), 8800)};
}

// A client whose first bytes matched no protocol.
ConnectionInfo garbage_on(std::uint16_t port) {
    auto info = client_on(port);
    info.proxy_protocol = "Unknown";
    info.recognised = false;
    return info;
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

// Accepts the connection `info`, starts and completes `sessions` sessions on it, closes it; gives back
// the sessions' ids.
awaitable<std::vector<std::string>> serve_sessions(SessionHooksHandler& hooks, ConnectionInfo info,
                                                   int sessions) {
    const metrics::Timing no_timing;
    const auto connection = co_await hooks.on_connection_accepted(std::move(info), no_timing);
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

// The same for a client on `port` that speaks HTTP/1.1.
awaitable<std::vector<std::string>> serve_client_sessions(SessionHooksHandler& hooks, std::uint16_t port,
                                                          int sessions) {
    return serve_sessions(hooks, client_on(port), sessions);
}

TEST(ClientProcessLookup, AConnectionWithoutASessionCostsNoLookup) {
    const CountingLookup lookup;
    HooksHarness harness(lookup.function());
    // A client that sends garbage: accepted, matched by no protocol, never starts a session, closed.
    EXPECT_TRUE(harness.run(serve_sessions(*harness.handler, garbage_on(53001), 0)).empty());
    EXPECT_EQ(*lookup.calls, 0);
    const auto saves = harness.connections->saves();
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_FALSE(saves[1].client_process_info);
}

TEST(ClientProcessLookup, TheLookupStartsWhenTheConnectionIsAccepted) {
    const CountingLookup lookup;
    HooksHarness harness(lookup.function());
    std::string connection;
    bool known = false;
    harness.run([&]() -> awaitable<void> {
        const metrics::Timing no_timing;
        connection = co_await harness.handler->on_connection_accepted(client_on(53008), no_timing);
        // No session has started: the answer comes all the same.
        known = co_await testing::until_client_process_known(*harness.handler, connection);
    }());
    EXPECT_TRUE(known);
    EXPECT_EQ(*lookup.calls, 1);
    std::optional<ProcessInfo> held;
    harness.handler->store()->peek_connection(
        connection, [&held](const ConnectionData& record) { held = record.client_process_info; });
    EXPECT_EQ(held, looked_up_curl());
    harness.run([&]() -> awaitable<void> {
        co_await harness.handler->on_connection_closed(connection, CloseReason::Normal());
    }());
    EXPECT_EQ(harness.connections->saves().back().client_process_info, looked_up_curl());
}

TEST(ClientProcessLookup, OneLookupServesTheWholeConnection) {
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
// as a slow search of the system's open files would. The lookup may still run on the blocking pool
// after the test ends, so what it waits on is shared with it.
class HeldLookup {
  public:
    ~HeldLookup() { release(); }

    ProcessLookupCache::Lookup function() const {
        return [gate = gate_](const AcceptedEnds&) -> std::optional<ProcessInfo> {
            std::unique_lock lock(gate->mutex);
            gate->released.wait(lock, [&gate] { return gate->open; });
            return looked_up_curl();
        };
    }
    void release() const {
        {
            const std::lock_guard lock(gate_->mutex);
            gate_->open = true;
        }
        gate_->released.notify_all();
    }

  private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// A session's start waits this long for the lookup in the tests where it must not get its answer.
constexpr std::chrono::milliseconds kShortWait{1};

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

TEST(ClientProcessLookup, ARequestWaitsOnlyShortlyForTheLookupAndItsRecordsGetTheLateAnswer) {
    const HeldLookup lookup;
    HooksHarness harness(lookup.function(), true, kShortWait);
    std::string connection;
    std::string session;
    harness.run([&]() -> awaitable<void> {
        const metrics::Timing no_timing;
        connection = co_await harness.handler->on_connection_accepted(client_on(53005), no_timing);
        session = co_await harness.handler->on_session_started(request_on(connection), no_timing);
        SessionFinalInfo done;
        done.status_code = 200;
        // The lookup has not answered within the session's wait: the request completes and is saved
        // without it.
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
    bool known = false;
    harness.run([&]() -> awaitable<void> {
        known = co_await testing::until_client_process_known(*harness.handler, connection);
    }());
    ASSERT_TRUE(known);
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

// The result of `task` spawned on the harness's context, once it has ended; the context runs only
// while `more` says so and the task has not ended.
template <class T, class More>
std::optional<T> run_while(HooksHarness& harness, awaitable<T> task, More more) {
    // Shared with the completion, which may run after this returns.
    auto result = std::make_shared<std::optional<T>>();
    boost::asio::co_spawn(harness.io, std::move(task), [result](const std::exception_ptr& failure, T value) {
        if (!failure)
            result->emplace(std::move(value));
    });
    harness.io.restart();
    while (!*result && more())
        harness.io.run_one_for(std::chrono::milliseconds(5));
    return *result;
}

// Runs the task only as far as it gets without waiting for anything outside (the lookup, a timer).
template <class T>
std::optional<T> run_as_far_as_ready(HooksHarness& harness, awaitable<T> task) {
    return run_while(harness, std::move(task), [&harness] { return harness.io.poll() > 0; });
}

// Runs the task until it ends, for at most five seconds.
template <class T>
std::optional<T> run_for_a_while(HooksHarness& harness, awaitable<T> task) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    return run_while(harness, std::move(task), [until] { return std::chrono::steady_clock::now() < until; });
}

// A request's start does not wait for the lookup: its rules and upstream connection run beside it.
// Its answer does: once the request has gone on, the report of it waits until the process is known,
// which is then on the record.
TEST(ClientProcessLookup, ARequestStartsAtOnceAndItsAnswerWaitsForTheLookup) {
    const HeldLookup lookup;
    HooksHarness harness(lookup.function(), true, std::chrono::seconds(5));
    const auto connection = harness.run([&]() -> awaitable<std::string> {
        const metrics::Timing no_timing;
        co_return co_await harness.handler->on_connection_accepted(client_on(53009), no_timing);
    }());
    const auto session = run_as_far_as_ready(harness, [&]() -> awaitable<std::string> {
        const metrics::Timing no_timing;
        co_return co_await harness.handler->on_session_started(request_on(connection), no_timing);
    }());
    ASSERT_TRUE(session) << "the request's start waited for the client-process lookup";

    const auto sent = [&]() -> awaitable<bool> {
        RequestInfo request;
        request.method = "GET";
        request.url = "http://example.test/";
        co_await harness.handler->on_request_received(*session, std::move(request));
        co_return true;
    };
    EXPECT_FALSE(run_as_far_as_ready(harness, sent())) << "the answer went on before the lookup ended";
    lookup.release();
    ASSERT_TRUE(run_for_a_while(harness, sent()));
    // The first report, held until the lookup ended, ends too: none of its work may be left queued
    // when the context is destroyed.
    harness.io.restart();
    harness.io.run_for(std::chrono::seconds(5));
    std::optional<std::string> process;
    harness.handler->store()->peek_session(
        *session, [&process](const SessionData& record) { process = record.process_name; });
    EXPECT_EQ(process, "curl");
}

// The answer to a CONNECT waits for its tunnel session's start: that start does not wait for the
// lookup, while a request on the connection still does; the tunnel's record is completed with the
// process found meanwhile.
TEST(ClientProcessLookup, ATunnelStartsWithoutWaitingAndItsRecordGetsTheProcess) {
    const HeldLookup lookup;
    constexpr std::chrono::seconds kLongWait{5};
    HooksHarness harness(lookup.function(), true, kLongWait);
    std::string connection;
    std::string tunnel;
    std::chrono::steady_clock::duration tunnel_start{};
    harness.run([&]() -> awaitable<void> {
        const metrics::Timing no_timing;
        connection = co_await harness.handler->on_connection_accepted(client_on(53007), no_timing);
        SessionInit init = request_on(connection);
        init.phase = SessionPhase::ConnectTunnel;
        init.method = "CONNECT";
        init.url = "example.test:443";
        const auto before = std::chrono::steady_clock::now();
        tunnel = co_await harness.handler->on_session_started(std::move(init), no_timing);
        tunnel_start = std::chrono::steady_clock::now() - before;
    }());
    EXPECT_LT(tunnel_start, kLongWait / 2);

    lookup.release();
    bool known = false;
    harness.run([&]() -> awaitable<void> {
        known = co_await testing::until_client_process_known(*harness.handler, connection);
        const metrics::Timing no_timing;
        SessionFinalInfo done;
        done.status_code = 200;
        (void)co_await harness.handler->on_session_completed(tunnel, std::move(done), no_timing);
    }());
    ASSERT_TRUE(known);
    const auto completed = events_of(harness.drain(), "SessionCompleted", tunnel);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_TRUE(names_curl(completed[0])) << completed[0];
    ASSERT_TRUE(harness.persistence->wait_for_queued_saves(std::chrono::seconds(5)));
    const auto row = harness.sessions->row(tunnel);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->process_name, "curl");
}

TEST(ClientProcessLookup, AClosingConnectionWaitsForItsLookup) {
    const HeldLookup lookup;
    HooksHarness harness(lookup.function(), true, kShortWait);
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
    const HeldLookup lookup;
    // The close waits a millisecond only: the connection and its session leave memory unnamed.
    HooksHarness harness(lookup.function(), true, kShortWait, std::chrono::milliseconds(1));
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
