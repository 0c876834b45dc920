#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "interface/event_hub.hpp"

namespace kestrow::host::interface {
namespace {

// A window as the hub sees it, keeping what it is sent.
class RecordingEventWindow : public EventEndpoint {
  public:
    explicit RecordingEventWindow(std::string label) : label_(std::move(label)) {}
    std::string window_label() const override { return label_; }
    void deliver(std::string text) override {
        const std::lock_guard lock(mutex_);
        received_.push_back(std::move(text));
    }
    std::vector<std::string> received() const {
        const std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    std::string label_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
};

struct AskCase {
    std::string name;
    // The windows open when the program asks, "label:event" for one that listens for `event`
    // already, "label" for one that is connected and does not listen yet.
    std::vector<std::string> open;
    // How many times each window of `open` has received the request once every one of them listens
    // for the event: never more than once.
    std::vector<std::size_t> times;
    bool heard;
};

void PrintTo(const AskCase& c, std::ostream* out) {
    *out << c.name;
}

class EventHubAskTest : public ::testing::TestWithParam<AskCase> {};

TEST_P(EventHubAskTest, ARequestReachesEachWindowOnceWhateverItsPageIsDoing) {
    const auto& c = GetParam();
    const std::string asked = "app-exit-requested";
    const auto text = event_message(asked, utils::Json());
    EventHub hub;
    std::vector<std::shared_ptr<RecordingEventWindow>> windows;
    for (const auto& open : c.open) {
        const auto colon = open.find(':');
        windows.push_back(std::make_shared<RecordingEventWindow>(open.substr(0, colon)));
        hub.add(windows.back());
        if (colon != std::string::npos)
            hub.listen(windows.back().get(), open.substr(colon + 1));
    }

    EXPECT_EQ(hub.ask("main", asked, utils::Json()), c.heard);
    // The pages that were still loading listen now.
    for (const auto& window : windows)
        hub.listen(window.get(), asked);

    ASSERT_EQ(windows.size(), c.times.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        EXPECT_EQ(windows[i]->received(), std::vector<std::string>(c.times[i], text)) << c.open[i];
    }
    EXPECT_EQ(hub.kept_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EventHub, EventHubAskTest,
    ::testing::Values(
        AskCase{"MainListening", {"main:app-exit-requested"}, {1}, true},
        AskCase{"MainLoading", {"main"}, {1}, false},
        AskCase{"MainListeningForSomethingElse", {"main:app-action"}, {1}, false},
        AskCase{
            "MainLoadingAndAnotherWindowListening", {"settings:app-exit-requested", "main"}, {1, 1}, false},
        AskCase{"AnotherWindowLoadingTakesNothingOfTheMainWindows", {"settings", "main"}, {0, 1}, false},
        AskCase{"TwoMainWindowsLoadingTheFirstToListenTakesIt", {"main", "main"}, {1, 0}, false},
        AskCase{"OneMainWindowListeningAnotherLoading", {"main:app-exit-requested", "main"}, {1, 0}, true}),
    [](const ::testing::TestParamInfo<AskCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace kestrow::host::interface
