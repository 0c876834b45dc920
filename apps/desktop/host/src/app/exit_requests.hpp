#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "kestrow/commands/invocation.hpp"
#include "kestrow/utils/json_value.hpp"

namespace kestrow::host {

// What became of an exit request.
enum class ExitRequestOutcome {
    // It was confirmed: the exit goes ahead.
    Exiting,
    // An open main window was asked.
    Asked,
    // No main window listens: the question waits for the one that opens.
    Waiting,
};

// The exit round trip with the interface: an exit request is held back and becomes the event
// "app-exit-requested" for the main window until the interface confirms; the confirmation marks the
// exit confirmed and requests it again, which then goes ahead (cleanup, then the end of the
// process). The termination signals do not come through here: they clean up and end the process at
// once.
class ExitRequests {
  public:
    using EmitEvent = std::function<void(std::string_view event, const utils::Json& payload)>;
    // Sends a request to the main window; false when no main window listens (the request is then
    // kept for the one that opens).
    using AskMainWindow = std::function<bool(std::string_view event, const utils::Json& payload)>;
    // Runs the cleanup and ends the process with the code; must not return to the caller's work.
    using FinishExit = std::function<void(int code)>;

    ExitRequests(AskMainWindow ask, FinishExit finish);

    // Before the confirmation the main window is asked; after it the exit goes ahead.
    ExitRequestOutcome request_exit(int code = 0);
    // The interface's confirmation (`confirm_exit`).
    void confirm_exit(int code = 0);
    bool confirmed() const { return confirmed_.load(); }

  private:
    AskMainWindow ask_;
    FinishExit finish_;
    std::atomic<bool> confirmed_{false};
    std::atomic<bool> finishing_{false};
};

// Where a tray, once it runs, takes requests to rebuild its menu. Empty while there is none.
class TrayRefreshHook {
  public:
    void set(std::function<void()> refresh) {
        const std::lock_guard lock(mutex_);
        refresh_ = std::move(refresh);
    }
    void refresh() const {
        std::function<void()> refresh;
        {
            const std::lock_guard lock(mutex_);
            refresh = refresh_;
        }
        if (refresh)
            refresh();
    }

  private:
    mutable std::mutex mutex_;
    std::function<void()> refresh_;
};

// The running application as the commands see it: events go to every open window; an exit goes
// through the confirmed exit path (a command asks for it only after the interface confirmed).
class HostAppHandle final : public commands::AppHandle {
  public:
    HostAppHandle(ExitRequests::EmitEvent emit, std::shared_ptr<ExitRequests> exits,
                  std::shared_ptr<TrayRefreshHook> tray = nullptr)
        : emit_(std::move(emit)), exits_(std::move(exits)), tray_(std::move(tray)) {}

    void emit(std::string_view event, const utils::Json& payload) override { emit_(event, payload); }
    void exit(int code) override { exits_->confirm_exit(code); }
    void request_exit() override { (void)exits_->request_exit(0); }
    std::expected<void, std::string> refresh_tray_menu() override {
        if (tray_)
            tray_->refresh();
        return {};
    }

  private:
    ExitRequests::EmitEvent emit_;
    std::shared_ptr<ExitRequests> exits_;
    std::shared_ptr<TrayRefreshHook> tray_;
};

}  // namespace kestrow::host
