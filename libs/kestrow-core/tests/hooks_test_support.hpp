#pragma once

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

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

    explicit HooksHarness(std::optional<platform::ProcessInfo> process = std::nullopt, bool enabled = true)
        : HooksHarness([process](const platform::AcceptedEnds&) { return process; }, enabled) {}

    // With the client-process lookup the test gives (for instance one that counts its calls).
    explicit HooksHarness(platform::ProcessLookupCache::Lookup process_lookup, bool enabled = true) {
        persistence = std::make_shared<SessionPersistence>(
            SessionPersistence(sessions, connections, enabled).with_event_broadcaster(sender));
        SessionHooksOptions options;
        options.clock = &clock;
        options.process_lookup = std::move(process_lookup);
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
