#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "fake_repositories.hpp"
#include "kestrow/core/layer/hooks/session_hooks_handler.hpp"
#include "kestrow/metrics/testing/fake_timing_clock.hpp"
#include "kestrow/test_support/log_capture.hpp"
#include "kestrow/utils/log.hpp"
#include "run_task.hpp"

namespace kestrow::core::testing {

using HooksLogCapture = test_support::LogCapture;

// A hooks handler over in-memory repositories, a fake clock and a subscribed event channel.
struct HooksHarness {
    boost::asio::io_context io;
    metrics::testing::FakeTimingClock clock;
    std::shared_ptr<FakeConnectionRepository> connections = std::make_shared<FakeConnectionRepository>();
    std::shared_ptr<FakeSessionRepository> sessions =
        std::make_shared<FakeSessionRepository>(connections.get());
    SessionEventSender sender{1000};
    SessionEventSender::Receiver receiver = sender.subscribe();
    std::shared_ptr<metrics::Metrics> metrics = std::make_shared<metrics::Metrics>();
    std::shared_ptr<SessionPersistence> persistence;
    std::shared_ptr<SessionHooksHandler> handler;

    explicit HooksHarness(std::optional<ProcessInfo> process = std::nullopt, bool enabled = true)
        : HooksHarness([process](const AcceptedEnds&) { return process; }, enabled) {}

    // With the client-process lookup the test gives (for instance one that counts its calls). A
    // session's start waits for the lookup up to `process_lookup_wait`: by default long enough that
    // the answer of a lookup that returns at once is always in place when a session starts.
    explicit HooksHarness(ProcessLookupCache::Lookup process_lookup, bool enabled = true,
                          std::chrono::milliseconds process_lookup_wait = std::chrono::seconds(2),
                          std::chrono::milliseconds process_lookup_limit = std::chrono::seconds(2)) {
        persistence = std::make_shared<SessionPersistence>(
            SessionPersistence(sessions, connections, enabled).with_event_broadcaster(sender));
        SessionHooksOptions options;
        options.clock = &clock;
        options.process_lookup = std::move(process_lookup);
        options.process_lookup_wait = process_lookup_wait;
        options.process_lookup_limit = process_lookup_limit;
        handler = SessionHooksHandler::create(sender, persistence, metrics, std::move(options));
    }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return run_task(io, std::move(task));
    }
    void run(boost::asio::awaitable<void> task) { run_task(io, std::move(task)); }

    // Every event published since the last call, as JSON text.
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        while (auto event = receiver.try_recv()) {
            out.push_back(utils::to_json_text(**event));
        }
        return out;
    }
};

// Waits until the connection's client-process lookup (which runs on the blocking pool) has ended: its
// answer is on the record, and what it gave on (rows to fill in, completions announced again) is
// under way; false when that has not happened within ten seconds.
inline boost::asio::awaitable<bool> until_client_process_known(SessionHooksHandler& hooks,
                                                               const std::string& connection_id) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (int waited = 0; waited < 10000; ++waited) {
        bool known = false;
        hooks.store()->peek_connection(connection_id, [&known](const ConnectionData& connection) {
            const auto& pending = connection.client_process_pending;
            known = connection.client_process_looked_up && (!pending || pending->is_open());
        });
        if (known)
            co_return true;
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return false;
}

// Replaces every occurrence of `from` by `to`.
inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return text;
    }
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace kestrow::core::testing
