#pragma once

#include "http1_test_support.hpp"

#include "kestrow/core/breakpoint/breakpoint_manager.hpp"
#include "kestrow/core/session_hooks.hpp"
#include "kestrow/net/throttle.hpp"
#include "kestrow/rules/forward_config/forward_rule_config.hpp"
#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"
#include "kestrow/test_support/recording_session_hooks.hpp"
#include "kestrow/utils/json_codec.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow::protocols::http1::testing {

using RecordingHooks = test_support::RecordingSessionHooks;

// A clock that never waits: every sleep is recorded and moves the time forward by its length, so
// throttling is observable without real time passing.
class ManualThrottleClock : public net::ThrottleClock {
  public:
    time_point now() const override { return now_; }
    boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds wait) const override {
        sleeps.push_back(wait);
        now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
        co_return;
    }
    std::chrono::nanoseconds total_sleep() const {
        std::chrono::nanoseconds sum{0};
        for (const auto s : sleeps)
            sum += s;
        return sum;
    }
    mutable std::vector<std::chrono::nanoseconds> sleeps;

  private:
    mutable time_point now_{std::chrono::steady_clock::time_point{} + std::chrono::hours(1)};
};

// The user at the breakpoint window: owns a manager (given to the contexts under test) and answers
// each hit with the next scripted decision (continue when the script is used up), keeping the hits
// it saw.
class BreakpointUser {
  public:
    explicit BreakpointUser(boost::asio::io_context& io)
        : manager_(std::make_shared<core::breakpoint::BreakpointManager>(16)) {
        boost::asio::co_spawn(io, answer(manager_->subscribe()), boost::asio::detached);
    }
    BreakpointUser(const BreakpointUser&) = delete;
    BreakpointUser& operator=(const BreakpointUser&) = delete;

    const std::shared_ptr<core::breakpoint::BreakpointManager>& manager() const { return manager_; }

    void then_continue() { script_.push_back({core::breakpoint::BreakpointDecisionAction::Continue, {}}); }
    void then_abort() { script_.push_back({core::breakpoint::BreakpointDecisionAction::Abort, {}}); }
    void then_patch(core::breakpoint::BreakpointPatch patch) {
        script_.push_back({core::breakpoint::BreakpointDecisionAction::ContinueWithPatch, std::move(patch)});
    }

    std::vector<core::breakpoint::BreakpointHitEvent> hits;

  private:
    struct Step {
        core::breakpoint::BreakpointDecisionAction action;
        std::optional<core::breakpoint::BreakpointPatch> patch;
    };

    boost::asio::awaitable<void> answer(
        utils::Broadcast<core::breakpoint::BreakpointEvent>::Receiver events) {
        for (;;) {
            auto event = co_await events.recv();
            if (!event) {
                if (event.error().kind == utils::BroadcastRecvError::Kind::Closed)
                    co_return;
                continue;
            }
            const auto* hit = std::get_if<core::breakpoint::BreakpointHitEvent>(&(*event)->value);
            if (hit == nullptr)
                continue;
            hits.push_back(*hit);
            Step step{core::breakpoint::BreakpointDecisionAction::Continue, {}};
            if (!script_.empty()) {
                step = std::move(script_.front());
                script_.pop_front();
            }
            core::breakpoint::BreakpointDecisionRequest decision;
            decision.hit_id = hit->hit_id;
            decision.action = step.action;
            decision.patch = std::move(step.patch);
            (void)manager_->resolve(std::move(decision));
        }
    }

    std::shared_ptr<core::breakpoint::BreakpointManager> manager_;
    std::deque<Step> script_;
};

// A rule engine holding one enabled rule that matches everything, with these actions (JSON text).
inline std::shared_ptr<rules::forward_engine::ForwardRuleEngine> engine_with_rule(
    const std::string& actions) {
    auto rule = utils::read_json_text<rules::forward_config::ForwardRuleConfig>(
        R"({"id":"r1","description":"rule","enabled":true,"actions":)" + actions + "}");
    EXPECT_TRUE(rule.has_value()) << (rule ? "" : rule.error().message);
    std::vector<rules::forward_config::ForwardRuleConfig> list;
    if (rule)
        list.push_back(*rule);
    return std::make_shared<rules::forward_engine::ForwardRuleEngine>(
        rules::forward_engine::ForwardRuleEngine::with_rules(std::move(list)));
}

}  // namespace kestrow::protocols::http1::testing
