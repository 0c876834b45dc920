#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kestrow/core/breakpoint/breakpoint_decision.hpp"
#include "kestrow/core/breakpoint/breakpoint_event.hpp"
#include "kestrow/core/breakpoint/breakpoint_snapshot.hpp"
#include "kestrow/rules/forward_config/breakpoint_config.hpp"
#include "kestrow/utils/broadcast.hpp"
#include "kestrow/utils/oneshot.hpp"

namespace kestrow::core::breakpoint {

// The breakpoint that fires, as the engine describes it to the manager.
struct BreakpointPlanRuntime {
    std::string rule_id;
    std::optional<std::string> session_id;
    std::optional<std::string> rule_name;
    std::optional<std::string> action_id;
    // Evaluated by the engine before it calls wait(); the manager does not look at it.
    std::optional<rules::forward_config::BreakpointConditionGroup> condition;
    // Present when the stop belongs to a redirect the engine follows itself.
    std::optional<BreakpointRedirectContext> redirect_context;
    std::int32_t priority{0};
    // Seconds to wait for the user's decision; 0 counts as 1.
    std::uint16_t timeout_sec{0};
    BreakpointStage stage{BreakpointStage::Request};
    // Compared with the stage by the engine; the manager does not look at it.
    rules::forward_config::BreakpointMode mode{rules::forward_config::BreakpointMode::Both};
};

// What travels from resolve() to the waiting stop, unchanged from the user's request.
struct BreakpointDecision {
    BreakpointDecisionAction action{BreakpointDecisionAction::Continue};
    std::optional<BreakpointPatch> patch;
};

// How the engine goes on after a stop.
struct BreakpointOutcome {
    enum class Kind : std::uint8_t { Continue, ContinueWithPatch, Abort };

    Kind kind{Kind::Continue};
    // Present only for ContinueWithPatch.
    std::optional<BreakpointPatch> patch;

    static BreakpointOutcome continue_unchanged() { return {}; }
    static BreakpointOutcome continue_with_patch(BreakpointPatch patch) {
        return {Kind::ContinueWithPatch, std::move(patch)};
    }
    static BreakpointOutcome abort() { return {Kind::Abort, std::nullopt}; }

    bool operator==(const BreakpointOutcome&) const = default;
};

// Time as the manager sees it: event stamps, and the length of one second of a stop's time limit
// (tests shorten it so that time-outs are quick).
struct BreakpointClock {
    std::function<std::uint64_t()> now_ms;
    std::chrono::steady_clock::duration second = std::chrono::seconds(1);

    // Wall-clock milliseconds since the Unix epoch, real seconds.
    static BreakpointClock system();
};

// Where a paused exchange meets the user's decision. One per process, shared by the engines (which
// wait) and the interface commands (which list, resolve and configure). The maps are guarded by
// plain locks that are only held for one insertion, removal or copy and never across a suspension,
// which also lets an abandoned wait clean up after itself.
class BreakpointManager : public std::enable_shared_from_this<BreakpointManager> {
  public:
    // Room for 512 events on the channel; nobody listens until subscribe() is called.
    static constexpr std::size_t kEventCapacity = 512;
    // "Breakpoint hit not found or already resolved"
    static constexpr std::string_view kHitNotFound = "Breakpoint hit not found or already resolved";

    explicit BreakpointManager(std::uint64_t max_pending, BreakpointClock clock = BreakpointClock::system());

    // A receiver of every event sent from now on (Hit, Skipped, Resolved), in sending order.
    utils::Broadcast<BreakpointEvent>::Receiver subscribe();

    // Registers and announces the stop, waits for the user's decision or the time limit, and says how
    // to go on. Never fails. When the limit of waiting stops is reached the stop is refused at once
    // (Skipped event, Continue). A caller that gives up the wait (its task is cancelled) releases the
    // stop's listing and slot, and the stop still ends with one Resolved event.
    // Pass the snapshots as named locals (moved in), not as brace-built temporaries inside the co_await
    // expression, which g++ 12 miscompiles.
    boost::asio::awaitable<BreakpointOutcome> wait(BreakpointPlanRuntime plan,
                                                   std::optional<BreakpointRequestSnapshot> request,
                                                   std::optional<BreakpointResponseSnapshot> response);

    // Hands the decision to the waiting stop named by its hit id and takes the stop out of the
    // listing; fails with kHitNotFound when no stop of that id is waiting (never issued, already
    // decided or expired). The stop keeps its slot until its waiting side wakes.
    std::expected<void, std::string> resolve(BreakpointDecisionRequest decision);

    // Copies of the waiting stops, highest priority first, oldest first within one priority.
    std::vector<BreakpointHitEvent> list_pending_hits() const;

    BreakpointRuntimeConfig get_config() const;
    // Replaces the configuration as given (0 is stored as 0); applies to stops that arrive afterwards.
    void update_config(BreakpointRuntimeConfig config);

    // Stops between their registration and their removal.
    std::uint64_t pending_count() const { return pending_count_.load(); }

  private:
    class PendingStop;

    void send(BreakpointEvent event);
    // Removes the stop's sender and listing and gives back its slot.
    void release(const std::string& hit_id);

    BreakpointClock clock_;
    mutable std::shared_mutex config_lock_;
    BreakpointRuntimeConfig config_;
    std::mutex senders_lock_;
    std::unordered_map<std::string, utils::OneshotSender<BreakpointDecision>> decision_senders_;
    mutable std::shared_mutex hits_lock_;
    std::unordered_map<std::string, BreakpointHitEvent> pending_hits_;
    utils::Broadcast<BreakpointEvent> events_{kEventCapacity};
    std::atomic<std::uint64_t> pending_count_{0};
};

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_ms();

}  // namespace kestrow::core::breakpoint
