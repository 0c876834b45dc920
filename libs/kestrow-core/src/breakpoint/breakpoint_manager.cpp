#include "kestrow/core/breakpoint/breakpoint_manager.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kestrow/metrics/timing_clock.hpp"
#include "kestrow/utils/gen_uuid.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/with_timeout.hpp"

namespace kestrow::core::breakpoint {
namespace {

std::string optional_text(const std::optional<std::string>& value) {
    if (!value) {
        return "None";
    }
    std::string quoted;
    utils::append_json_string(quoted, *value);
    return fmt::format("Some({})", quoted);
}

}  // namespace

BreakpointClock BreakpointClock::system() {
    return {[] { return breakpoint::now_ms(); }, std::chrono::seconds(1)};
}

// Owns one registered stop while wait() is suspended. On the normal path wait() releases it before
// announcing the outcome; if the waiting task goes away instead (cancelled, or its frame destroyed),
// the destructor gives back the slot and the listing so that abandoned stops never block later ones,
// and ends the stop with the same Resolved event a time-out gives.
class BreakpointManager::PendingStop {
  public:
    PendingStop(BreakpointManager& manager, std::string hit_id, BreakpointStage stage)
        : manager_(manager), hit_id_(std::move(hit_id)), stage_(stage) {}
    PendingStop(const PendingStop&) = delete;
    PendingStop& operator=(const PendingStop&) = delete;

    ~PendingStop() {
        if (released_) {
            return;
        }
        manager_.release(hit_id_);
        utils::logger()->info("[Breakpoint] wait abandoned | hit_id={} stage={}", hit_id_,
                              diagnostic_name(stage_));
        manager_.send(BreakpointEvent{BreakpointResolvedEvent{
            hit_id_, stage_, BreakpointDecisionAction::Continue, true, manager_.clock_.now_ms()}});
    }

    void release() {
        released_ = true;
        manager_.release(hit_id_);
    }

  private:
    BreakpointManager& manager_;
    std::string hit_id_;
    BreakpointStage stage_;
    bool released_ = false;
};

BreakpointManager::BreakpointManager(std::uint64_t max_pending, BreakpointClock clock)
    : clock_(std::move(clock)), config_{max_pending} {}

utils::Broadcast<BreakpointEvent>::Receiver BreakpointManager::subscribe() {
    return events_.subscribe();
}

void BreakpointManager::send(BreakpointEvent event) {
    // Nobody listening is not an error: the event is simply dropped.
    events_.send(std::move(event));
}

void BreakpointManager::release(const std::string& hit_id) {
    {
        const std::lock_guard lock(senders_lock_);
        decision_senders_.erase(hit_id);
    }
    {
        const std::unique_lock lock(hits_lock_);
        pending_hits_.erase(hit_id);
    }
    pending_count_.fetch_sub(1);
}

boost::asio::awaitable<BreakpointOutcome> BreakpointManager::wait(
    BreakpointPlanRuntime plan, std::optional<BreakpointRequestSnapshot> request,
    std::optional<BreakpointResponseSnapshot> response) {
    // Keeps the manager alive while this stop is suspended, when it is shared.
    const auto keep_alive = weak_from_this().lock();

    const std::uint64_t max = std::max<std::uint64_t>(get_config().max_pending, 1);
    const std::uint64_t waiting = pending_count_.load();
    if (waiting >= max) {
        utils::logger()->warn(
            "[Breakpoint] skip overflow | session={} rule={} action={} stage={} pending={} max={}",
            optional_text(plan.session_id), plan.rule_id, optional_text(plan.action_id),
            diagnostic_name(plan.stage), waiting, max);
        send(BreakpointEvent{BreakpointSkippedEvent{plan.session_id, plan.rule_id, plan.action_id, plan.stage,
                                                    "skipped_overflow", clock_.now_ms()}});
        co_return BreakpointOutcome::continue_unchanged();
    }

    const std::string hit_id = utils::generate_uuid_v4();
    auto [sender, receiver] = utils::make_oneshot<BreakpointDecision>();
    pending_count_.fetch_add(1);
    {
        const std::lock_guard lock(senders_lock_);
        decision_senders_.insert_or_assign(hit_id, std::move(sender));
    }
    PendingStop stop(*this, hit_id, plan.stage);

    const std::uint16_t limit_sec = plan.timeout_sec == 0 ? 1 : plan.timeout_sec;
    BreakpointHitEvent hit{hit_id,
                           plan.session_id,
                           plan.rule_id,
                           plan.rule_name,
                           plan.action_id,
                           plan.stage,
                           plan.priority,
                           limit_sec,
                           std::move(request),
                           std::move(response),
                           plan.redirect_context,
                           clock_.now_ms()};
    {
        const std::unique_lock lock(hits_lock_);
        pending_hits_.insert_or_assign(hit_id, hit);
    }
    utils::logger()->info(
        "[Breakpoint] hit queued | hit_id={} session={} rule={} action={} stage={} timeout={}s pending={}",
        hit_id, optional_text(plan.session_id), plan.rule_id, optional_text(plan.action_id),
        diagnostic_name(plan.stage), limit_sec, pending_count_.load());
    send(BreakpointEvent{std::move(hit)});

    auto received = co_await utils::with_timeout(receiver.receive(), clock_.second * limit_sec);
    stop.release();

    if (received && *received) {
        BreakpointDecision decision = std::move(**received);
        utils::logger()->info("[Breakpoint] resolved by user | hit_id={} stage={} action={}", hit_id,
                              diagnostic_name(plan.stage), display_name(decision.action));
        send(BreakpointEvent{
            BreakpointResolvedEvent{hit_id, plan.stage, decision.action, false, clock_.now_ms()}});
        switch (decision.action) {
            case BreakpointDecisionAction::Abort:
                co_return BreakpointOutcome::abort();
            case BreakpointDecisionAction::ContinueWithPatch:
                if (decision.patch) {
                    co_return BreakpointOutcome::continue_with_patch(std::move(*decision.patch));
                }
                co_return BreakpointOutcome::continue_unchanged();
            case BreakpointDecisionAction::Continue:
                break;
        }
        co_return BreakpointOutcome::continue_unchanged();
    }

    // The time ran out or the sender went away without a decision: both end the stop unchanged.
    utils::logger()->info("[Breakpoint] resolved by timeout | hit_id={} stage={}", hit_id,
                          diagnostic_name(plan.stage));
    send(BreakpointEvent{BreakpointResolvedEvent{hit_id, plan.stage, BreakpointDecisionAction::Continue, true,
                                                 clock_.now_ms()}});
    co_return BreakpointOutcome::continue_unchanged();
}

std::expected<void, std::string> BreakpointManager::resolve(BreakpointDecisionRequest decision) {
    utils::logger()->info("[Breakpoint] resolve | hit_id={} action={} patch={}", decision.hit_id,
                          display_name(decision.action), display_text(decision.patch));
    std::optional<utils::OneshotSender<BreakpointDecision>> sender;
    {
        const std::lock_guard lock(senders_lock_);
        if (const auto found = decision_senders_.find(decision.hit_id); found != decision_senders_.end()) {
            sender.emplace(std::move(found->second));
            decision_senders_.erase(found);
        }
    }
    if (!sender) {
        return std::unexpected(std::string(kHitNotFound));
    }
    // A decided stop leaves the listing at once, not when its waiting side wakes: whoever lists the
    // hits next (the breakpoint window opening, a script) must not be offered it again.
    {
        const std::unique_lock lock(hits_lock_);
        pending_hits_.erase(decision.hit_id);
    }
    // A waiting side that already stopped listening simply never sees it.
    sender->send(BreakpointDecision{decision.action, std::move(decision.patch)});
    return {};
}

std::vector<BreakpointHitEvent> BreakpointManager::list_pending_hits() const {
    std::vector<BreakpointHitEvent> hits;
    {
        const std::shared_lock lock(hits_lock_);
        hits.reserve(pending_hits_.size());
        for (const auto& [id, hit] : pending_hits_) {
            hits.push_back(hit);
        }
    }
    std::ranges::stable_sort(hits, [](const BreakpointHitEvent& a, const BreakpointHitEvent& b) {
        if (a.priority != b.priority) {
            return a.priority > b.priority;
        }
        return a.timestamp_ms < b.timestamp_ms;
    });
    return hits;
}

BreakpointRuntimeConfig BreakpointManager::get_config() const {
    const std::shared_lock lock(config_lock_);
    return config_;
}

void BreakpointManager::update_config(BreakpointRuntimeConfig config) {
    const std::unique_lock lock(config_lock_);
    config_ = config;
}

std::uint64_t now_ms() {
    return metrics::wall_clock_now_ms();
}

}  // namespace kestrow::core::breakpoint
