#include <gtest/gtest.h>

#include "app/exit_requests.hpp"

namespace kestrow::host {
namespace {

struct ExitRecorder {
    std::vector<std::string> events;
    std::vector<int> finished;
    // Whether a main window listens when asked.
    bool listening{true};

    std::shared_ptr<ExitRequests> make() {
        return std::make_shared<ExitRequests>(
            [this](std::string_view event, const utils::Json& payload) {
                events.push_back(std::string(event) + " " + utils::dump_compact(payload));
                return listening;
            },
            [this](int code) { finished.push_back(code); });
    }
};

TEST(ExitRequestsTest, RequestIsHeldBackUntilConfirmed) {
    ExitRecorder recorder;
    const auto exits = recorder.make();
    EXPECT_EQ(exits->request_exit(), ExitRequestOutcome::Asked);
    recorder.listening = false;
    EXPECT_EQ(exits->request_exit(), ExitRequestOutcome::Waiting);
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"app-exit-requested null", "app-exit-requested null"}));
    EXPECT_TRUE(recorder.finished.empty());

    exits->confirm_exit(0);
    EXPECT_TRUE(exits->confirmed());
    EXPECT_EQ(recorder.finished, std::vector<int>{0});
    // A request after confirmation goes ahead without asking; the exit runs once.
    EXPECT_EQ(exits->request_exit(), ExitRequestOutcome::Exiting);
    EXPECT_EQ(recorder.finished, std::vector<int>{0});
    EXPECT_EQ(recorder.events.size(), 2u);
}

TEST(ExitRequestsTest, AppHandleEmitsToWindowsAndExitsThroughTheConfirmedPath) {
    ExitRecorder recorder;
    const auto exits = recorder.make();
    HostAppHandle handle(
        [&recorder](std::string_view event, const utils::Json& payload) {
            recorder.events.push_back(std::string(event) + " " + utils::dump_compact(payload));
        },
        exits);
    handle.emit("preferences:updated", utils::Json{{"label", "main"}});
    handle.exit(3);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{R"(preferences:updated {"label":"main"})"}));
    EXPECT_EQ(recorder.finished, std::vector<int>{3});
}

TEST(ExitRequestsTest, AppHandleRequestAsksUntilConfirmedThenGoesAhead) {
    ExitRecorder recorder;
    const auto exits = recorder.make();
    HostAppHandle handle([](std::string_view, const utils::Json&) {}, exits);
    handle.request_exit();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"app-exit-requested null"});
    EXPECT_TRUE(recorder.finished.empty());
    exits->confirm_exit(0);
    handle.request_exit();
    EXPECT_EQ(recorder.finished, std::vector<int>{0});
}

}  // namespace
}  // namespace kestrow::host
