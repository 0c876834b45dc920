#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "kestrow/core/breakpoint/breakpoint_manager.hpp"
#include "kestrow/utils/with_timeout.hpp"

namespace kestrow::core::breakpoint {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A manager on a counting clock; "seconds" of the time limits last `second`.
struct Harness {
    explicit Harness(std::uint64_t max_pending, std::chrono::milliseconds second = 10s)
        : manager(std::make_shared<BreakpointManager>(
              max_pending,
              BreakpointClock{[this] { return ++now; },
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(second)})),
          events(manager->subscribe()) {}

    BreakpointPlanRuntime plan(std::string rule, std::int32_t priority = 0, std::uint16_t timeout_sec = 30) {
        BreakpointPlanRuntime p;
        p.rule_id = std::move(rule);
        p.session_id = "SES1";
        p.action_id = "act";
        p.priority = priority;
        p.timeout_sec = timeout_sec;
        p.stage = BreakpointStage::Request;
        return p;
    }

    // Starts a wait whose outcome lands in `slot`.
    void start_wait(BreakpointPlanRuntime p, std::optional<BreakpointOutcome>& slot) {
        asio::co_spawn(
            io,
            [this, p = std::move(p), &slot]() mutable -> asio::awaitable<void> {
                // Named first: brace-built temporaries inside a co_await expression are unsafe with g++ 12.
                std::optional<BreakpointRequestSnapshot> request(std::in_place);
                slot = co_await manager->wait(std::move(p), std::move(request), std::nullopt);
            },
            asio::detached);
    }

    // Every event sent so far, in order.
    std::vector<BreakpointEvent> drain() {
        std::vector<BreakpointEvent> out;
        while (auto event = events.try_recv()) {
            out.push_back(**event);
        }
        return out;
    }

    // Runs until nothing is ready any more (waiting stops stay suspended).
    void settle() {
        io.poll();
        io.restart();
    }

    std::atomic<std::uint64_t> now{1000};
    asio::io_context io;
    std::shared_ptr<BreakpointManager> manager;
    utils::Broadcast<BreakpointEvent>::Receiver events;
};

struct DecisionRow {
    const char* name;
    BreakpointDecisionAction action;
    bool with_patch;
    BreakpointOutcome::Kind want;
};

class Decisions : public ::testing::TestWithParam<DecisionRow> {};

TEST_P(Decisions, OutcomeFollowsTheAction) {
    const DecisionRow& row = GetParam();
    Harness h(5);
    std::optional<BreakpointOutcome> outcome;
    h.start_wait(h.plan("r1"), outcome);
    h.settle();

    const auto events = h.drain();
    ASSERT_EQ(events.size(), 1u);
    const auto& hit = std::get<BreakpointHitEvent>(events[0].value);
    EXPECT_EQ(h.manager->list_pending_hits().size(), 1u);

    std::optional<BreakpointPatch> patch;
    if (row.with_patch) {
        patch = BreakpointPatch{.method = "POST"};
    }
    ASSERT_TRUE(h.manager->resolve(BreakpointDecisionRequest{hit.hit_id, row.action, patch}));
    // Decided, it is no longer listed, though its waiting side has not woken yet.
    EXPECT_TRUE(h.manager->list_pending_hits().empty());
    h.io.run();

    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, row.want);
    if (row.want == BreakpointOutcome::Kind::ContinueWithPatch) {
        EXPECT_EQ(outcome->patch, patch);
    } else {
        EXPECT_FALSE(outcome->patch);
    }
    const auto after = h.drain();
    ASSERT_EQ(after.size(), 1u);
    const auto& resolved = std::get<BreakpointResolvedEvent>(after[0].value);
    EXPECT_EQ(resolved.hit_id, hit.hit_id);
    EXPECT_EQ(resolved.action, row.action);
    EXPECT_FALSE(resolved.timeout);
    EXPECT_EQ(h.manager->pending_count(), 0u);
    EXPECT_TRUE(h.manager->list_pending_hits().empty());

    // The stop is gone: a second decision for it is refused.
    const auto again = h.manager->resolve(BreakpointDecisionRequest{hit.hit_id, row.action, std::nullopt});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Breakpoint hit not found or already resolved");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Decisions,
    ::testing::Values(DecisionRow{"continue_drops_patch", BreakpointDecisionAction::Continue, true,
                                  BreakpointOutcome::Kind::Continue},
                      DecisionRow{"patch_with_patch", BreakpointDecisionAction::ContinueWithPatch, true,
                                  BreakpointOutcome::Kind::ContinueWithPatch},
                      DecisionRow{"patch_without_patch", BreakpointDecisionAction::ContinueWithPatch, false,
                                  BreakpointOutcome::Kind::Continue},
                      DecisionRow{"abort", BreakpointDecisionAction::Abort, false,
                                  BreakpointOutcome::Kind::Abort},
                      DecisionRow{"abort_with_patch", BreakpointDecisionAction::Abort, true,
                                  BreakpointOutcome::Kind::Abort}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(BreakpointManager, HitEventCarriesThePlanAndAFreshId) {
    Harness h(5);
    std::optional<BreakpointOutcome> outcome;
    BreakpointPlanRuntime plan = h.plan("rule-9", -4, 0);
    plan.rule_name = "My rule";
    plan.redirect_context = BreakpointRedirectContext{"http://a/", "http://b/", 301, 2};
    h.start_wait(plan, outcome);
    h.settle();
    const auto events = h.drain();
    ASSERT_EQ(events.size(), 1u);
    const auto& hit = std::get<BreakpointHitEvent>(events[0].value);
    ASSERT_EQ(hit.hit_id.size(), 36u);
    for (const std::size_t dash : {8u, 13u, 18u, 23u}) {
        EXPECT_EQ(hit.hit_id[dash], '-');
    }
    EXPECT_EQ(hit.hit_id[14], '4');
    EXPECT_EQ(hit.hit_id.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_EQ(hit.timeout_sec, 1);  // 0 is raised to 1
    EXPECT_EQ(hit.priority, -4);
    EXPECT_EQ(hit.rule_name, "My rule");
    EXPECT_EQ(hit.session_id, "SES1");
    EXPECT_EQ(hit.action_id, "act");
    EXPECT_EQ(hit.redirect_context, plan.redirect_context);
    ASSERT_TRUE(hit.request);
    EXPECT_FALSE(hit.response);
    EXPECT_GT(hit.timestamp_ms, 1000u);
    ASSERT_TRUE(h.manager->resolve({hit.hit_id, BreakpointDecisionAction::Continue, std::nullopt}));
    h.io.run();
}

TEST(BreakpointManager, UndecidedStopTimesOut) {
    Harness h(5, 5ms);
    std::optional<BreakpointOutcome> outcome;
    h.start_wait(h.plan("r", 0, 0), outcome);
    h.io.run();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, BreakpointOutcome::Kind::Continue);

    const auto events = h.drain();
    ASSERT_EQ(events.size(), 2u);
    const auto& hit = std::get<BreakpointHitEvent>(events[0].value);
    const auto& resolved = std::get<BreakpointResolvedEvent>(events[1].value);
    EXPECT_EQ(resolved.hit_id, hit.hit_id);
    EXPECT_EQ(resolved.stage, BreakpointStage::Request);
    EXPECT_EQ(resolved.action, BreakpointDecisionAction::Continue);
    EXPECT_TRUE(resolved.timeout);
    EXPECT_TRUE(utils::to_json_text(events[1]).starts_with(
        R"({"type":"Resolved","data":{"hit_id":")" + hit.hit_id +
        R"(","stage":"request","action":"continue","timeout":true,)"));
    EXPECT_EQ(h.manager->pending_count(), 0u);
    EXPECT_FALSE(h.manager->resolve({hit.hit_id, BreakpointDecisionAction::Abort, std::nullopt}));
}

TEST(BreakpointManager, OverflowIsSkippedWithoutAHit) {
    Harness h(5);
    std::vector<std::optional<BreakpointOutcome>> outcomes(6);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        std::string id = "r";
        id += std::to_string(i);
        h.start_wait(h.plan(id), outcomes[i]);
    }
    h.settle();

    ASSERT_TRUE(outcomes[5]);
    EXPECT_EQ(outcomes[5]->kind, BreakpointOutcome::Kind::Continue);
    const auto events = h.drain();
    ASSERT_EQ(events.size(), 6u);
    const auto* skipped = std::get_if<BreakpointSkippedEvent>(&events[5].value);
    ASSERT_NE(skipped, nullptr);
    EXPECT_EQ(skipped->reason, "skipped_overflow");
    EXPECT_EQ(skipped->rule_id, "r5");
    EXPECT_EQ(
        utils::to_json_text(events[5]),
        R"({"type":"Skipped","data":{"session_id":"SES1","rule_id":"r5","action_id":"act","stage":"request",)"
        R"("reason":"skipped_overflow","timestamp_ms":)" +
            std::to_string(skipped->timestamp_ms) + "}}");
    EXPECT_EQ(h.manager->list_pending_hits().size(), 5u);
    EXPECT_EQ(h.manager->pending_count(), 5u);

    for (const auto& hit : h.manager->list_pending_hits()) {
        ASSERT_TRUE(h.manager->resolve({hit.hit_id, BreakpointDecisionAction::Continue, std::nullopt}));
    }
    h.io.run();
    EXPECT_EQ(h.manager->pending_count(), 0u);
}

TEST(BreakpointManager, ZeroLimitLetsOneStopWait) {
    Harness h(5);
    h.manager->update_config({0});
    EXPECT_EQ(h.manager->get_config().max_pending, 0u);
    std::optional<BreakpointOutcome> first, second;
    h.start_wait(h.plan("a"), first);
    h.start_wait(h.plan("b"), second);
    h.settle();
    EXPECT_FALSE(first);
    ASSERT_TRUE(second);
    const auto events = h.drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind_name(), "Hit");
    EXPECT_EQ(events[1].kind_name(), "Skipped");
    ASSERT_TRUE(h.manager->resolve({std::get<BreakpointHitEvent>(events[0].value).hit_id,
                                    BreakpointDecisionAction::Continue, std::nullopt}));
    h.io.run();
}

TEST(BreakpointManager, ListingSortsByPriorityThenAge) {
    Harness h(10);
    std::vector<std::optional<BreakpointOutcome>> outcomes(4);
    h.start_wait(h.plan("low-old", 0), outcomes[0]);
    h.start_wait(h.plan("high", 10), outcomes[1]);
    h.start_wait(h.plan("low-new", 0), outcomes[2]);
    h.start_wait(h.plan("negative", -1), outcomes[3]);
    h.settle();
    std::vector<std::string> order;
    for (const auto& hit : h.manager->list_pending_hits()) {
        order.push_back(hit.rule_id);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"high", "low-old", "low-new", "negative"}));
    for (const auto& hit : h.manager->list_pending_hits()) {
        ASSERT_TRUE(h.manager->resolve({hit.hit_id, BreakpointDecisionAction::Abort, std::nullopt}));
    }
    h.io.run();
    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, BreakpointOutcome::Kind::Abort);
    }
}

TEST(BreakpointManager, CancelledWaitReleasesItsSlotAndListing) {
    Harness h(1);
    bool cancelled_wait_finished = false;
    asio::co_spawn(
        h.io,
        [&]() -> asio::awaitable<void> {
            // The engine's task gives up long before the stop's own 30-"second" limit.
            std::optional<BreakpointRequestSnapshot> request(std::in_place);
            auto stop = h.manager->wait(h.plan("gone"), std::move(request), std::nullopt);
            const auto result = co_await utils::with_timeout(std::move(stop), 5ms);
            EXPECT_FALSE(result);
            cancelled_wait_finished = true;
        },
        asio::detached);
    h.io.run();
    h.io.restart();
    ASSERT_TRUE(cancelled_wait_finished);
    EXPECT_EQ(h.manager->pending_count(), 0u);
    EXPECT_TRUE(h.manager->list_pending_hits().empty());

    const auto events = h.drain();
    ASSERT_EQ(events.size(), 2u);
    const auto& hit = std::get<BreakpointHitEvent>(events[0].value);
    const auto& resolved = std::get<BreakpointResolvedEvent>(events[1].value);
    EXPECT_EQ(resolved.hit_id, hit.hit_id);
    EXPECT_TRUE(resolved.timeout);
    EXPECT_FALSE(h.manager->resolve({hit.hit_id, BreakpointDecisionAction::Continue, std::nullopt}));

    // With a limit of one, a later stop can still wait: the abandoned one no longer counts.
    std::optional<BreakpointOutcome> next;
    h.start_wait(h.plan("next"), next);
    h.settle();
    const auto later = h.drain();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].kind_name(), "Hit");
    ASSERT_TRUE(h.manager->resolve({std::get<BreakpointHitEvent>(later[0].value).hit_id,
                                    BreakpointDecisionAction::Continue, std::nullopt}));
    h.io.run();
    ASSERT_TRUE(next);
}

TEST(BreakpointManager, UnknownHitIsRefused) {
    Harness h(5);
    const auto result = h.manager->resolve({"no-such-hit", BreakpointDecisionAction::Continue, std::nullopt});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Breakpoint hit not found or already resolved");
}

TEST(BreakpointManager, EventsWithoutSubscribersAreDropped) {
    auto manager = std::make_shared<BreakpointManager>(
        1, BreakpointClock{[] { return std::uint64_t{5}; }, std::chrono::milliseconds(1)});
    asio::io_context io;
    std::optional<BreakpointOutcome> outcome;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            BreakpointPlanRuntime plan;
            outcome = co_await manager->wait(std::move(plan), std::nullopt, std::nullopt);
        },
        asio::detached);
    io.run();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, BreakpointOutcome::Kind::Continue);
}

TEST(BreakpointClock, NowIsWallClockMilliseconds) {
    const std::uint64_t before = now_ms();
    EXPECT_GT(before, 1'600'000'000'000u);
    EXPECT_LE(before, BreakpointClock::system().now_ms());
}

}  // namespace
}  // namespace kestrow::core::breakpoint
