#include "kestrow/protocols/engines/pipeline/rule_context.hpp"
#include "kestrow/protocols/engines/pipeline/rule_helpers.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kestrow::protocols::pipeline {
namespace {

namespace fe = rules::forward_engine;
namespace fc = rules::forward_config;
using core::breakpoint::BreakpointStage;

fe::BreakpointPlan plan_with(fc::BreakpointMode mode, std::string rule = "r1") {
    fe::BreakpointPlan plan;
    plan.rule_id = std::move(rule);
    plan.mode = mode;
    return plan;
}

fe::ResponsePipelineStep modify_step() {
    return fe::ResponsePipelineStep{fe::ResponsePipelineStep::ModifyResponse{}};
}
fe::ResponsePipelineStep delay_step(std::uint32_t ms) {
    return fe::ResponsePipelineStep{
        fe::ResponsePipelineStep::Delay{fc::DelayMsConfig{fc::DelayMsConfig::Fixed{ms}}}};
}
fe::ResponsePipelineStep breakpoint_step() {
    return fe::ResponsePipelineStep{
        fe::ResponsePipelineStep::Breakpoint{plan_with(fc::BreakpointMode::Response)}};
}
fe::ResponsePipelineStep map_local_step() {
    fe::ForwardActionResult::MapLocal payload;
    payload.file_path = "/nowhere";
    payload.status_code = 200;
    return fe::ResponsePipelineStep{payload};
}

TEST(ForwardRuleContext, NewContextStreamsAndHoldsNoWork) {
    const auto context = ForwardRuleContext::with_rate_limits_and_body_policy(fc::RateLimitStoreConfig{},
                                                                              BodyPolicy{1, 2, true});
    EXPECT_TRUE(context.request_steps.empty());
    EXPECT_FALSE(context.request_modifications);
    EXPECT_TRUE(context.breakpoint_plans.empty());
    EXPECT_FALSE(context.has_response_stage_work());
    EXPECT_TRUE(context.should_stream_response());
    EXPECT_EQ(context.body_policy, (BodyPolicy{1, 2, true}));
}

TEST(ForwardRuleContext, RoadChoice) {
    ForwardRuleContext only_breakpoint;
    only_breakpoint.breakpoint_plans.push_back(plan_with(fc::BreakpointMode::Response));
    only_breakpoint.rule_throttle =
        rules::ThrottleConfig::with_burst(std::nullopt, std::nullopt, 8, std::nullopt);
    EXPECT_TRUE(only_breakpoint.should_stream_response());

    ForwardRuleContext with_map_local;
    with_map_local.map_local_step = map_local_step();
    EXPECT_FALSE(with_map_local.should_stream_response());

    ForwardRuleContext with_group;
    with_group.response_groups.push_back(
        fe::ResponsePipelineGroup{"g", std::nullopt, {delay_step(0)}, std::nullopt});
    EXPECT_FALSE(with_group.should_stream_response());

    ForwardRuleContext with_step;
    with_step.response_steps.push_back(delay_step(0));
    EXPECT_FALSE(with_step.should_stream_response());
}

// Response work that reads or writes only the head lets the body stream through.
TEST(ForwardRuleContext, HeadOnlyResponseWorkStreams) {
    using Operation = fe::ModifyResponseOperation;
    const auto modify_with = [](Operation operation) {
        fe::ModifyResponseConfig config;
        config.operations.push_back(std::move(operation));
        return fe::ResponsePipelineStep{fe::ResponsePipelineStep::ModifyResponse{std::move(config)}};
    };
    const auto header_step = modify_with(Operation{Operation::SetResponseHeaders{}});
    const auto status_step = modify_with(Operation{Operation::RewriteResponseStatus{201, std::nullopt}});
    const auto body_step = modify_with(Operation{Operation::TextReplaceResponseBody{"a", "b", false, true}});
    fc::ResponseFilterConfig on_status;
    on_status.conditions.push_back(fc::ResponseConditionConfig{
        fc::ResponseConditionConfig::Status{fc::ResponseFilterComparisonConfig::Eq, 200}});
    fc::ResponseFilterConfig on_body;
    on_body.conditions.push_back(fc::ResponseConditionConfig{
        fc::ResponseConditionConfig::Body{fc::ResponseFilterComparisonConfig::Eq, "x"}});

    struct Row {
        const char* name;
        std::vector<fe::ResponsePipelineStep> steps;
        std::optional<fc::ResponseFilterConfig> group_filter;
        bool streams;
    };
    const std::vector<Row> rows = {
        {"header edit", {header_step}, std::nullopt, true},
        {"status and header edits", {status_step, header_step}, std::nullopt, true},
        {"header edit behind a status filter", {header_step}, on_status, true},
        {"body edit", {header_step, body_step}, std::nullopt, false},
        {"header edit behind a body filter", {header_step}, on_body, false},
        {"breakpoint", {breakpoint_step()}, std::nullopt, false},
    };
    for (const auto& row : rows) {
        ForwardRuleContext as_steps;
        as_steps.response_steps = row.steps;
        if (!row.group_filter) {
            EXPECT_EQ(as_steps.should_stream_response(), row.streams) << row.name;
        }
        ForwardRuleContext as_group;
        as_group.response_groups.push_back(
            fe::ResponsePipelineGroup{"g", std::nullopt, row.steps, row.group_filter});
        EXPECT_EQ(as_group.should_stream_response(), row.streams) << row.name;
    }
}

TEST(ForwardRuleContext, ResponseSource) {
    using fe::RuleResponseSource;
    ForwardRuleContext context;
    EXPECT_EQ(context.response_source(), RuleResponseSource::Remote);
    context.map_local_step = map_local_step();
    EXPECT_EQ(context.response_source(), RuleResponseSource::Local);
    context.response_from_remote = true;
    EXPECT_EQ(context.response_source(), RuleResponseSource::Remote);
    context.map_local_step.reset();
    context.response_from_remote = false;
    EXPECT_EQ(context.response_source(), RuleResponseSource::Local);
}

TEST(ForwardRuleContext, CopyIsIndependent) {
    ForwardRuleContext context;
    context.breakpoint_plans.push_back(plan_with(fc::BreakpointMode::Both, "a"));
    ForwardRuleContext copy = context;
    copy.breakpoint_plans = {plan_with(fc::BreakpointMode::Request, "b")};
    ASSERT_EQ(context.breakpoint_plans.size(), 1u);
    EXPECT_EQ(context.breakpoint_plans[0].rule_id, "a");
}

TEST(RuleHelpers, ResolveDelay) {
    EXPECT_EQ(resolve_delay_ms(fc::DelayMsConfig{fc::DelayMsConfig::Fixed{1500}}), 1500u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(resolve_delay_ms(fc::DelayMsConfig{fc::DelayMsConfig::Range{100, 100}}), 100u);
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(resolve_delay_ms(fc::DelayMsConfig{fc::DelayMsConfig::Range{0, 1}}));
    EXPECT_EQ(seen, (std::set<std::uint32_t>{0, 1}));
    // Bounds the wrong way round are ordered.
    for (int i = 0; i < 20; ++i) {
        const auto d = resolve_delay_ms(fc::DelayMsConfig{fc::DelayMsConfig::Range{9, 5}});
        EXPECT_GE(d, 5u);
        EXPECT_LE(d, 9u);
    }
}

TEST(RuleHelpers, BreakpointForStage) {
    const std::vector<fe::BreakpointPlan> none;
    EXPECT_FALSE(has_breakpoint_for_stage(none, BreakpointStage::Request));
    EXPECT_FALSE(has_breakpoint_for_stage(none, BreakpointStage::Response));
    const std::vector<fe::BreakpointPlan> split{plan_with(fc::BreakpointMode::Request),
                                                plan_with(fc::BreakpointMode::Response)};
    EXPECT_TRUE(has_breakpoint_for_stage(split, BreakpointStage::Request));
    EXPECT_TRUE(has_breakpoint_for_stage(split, BreakpointStage::Response));
    const std::vector<fe::BreakpointPlan> both{plan_with(fc::BreakpointMode::Both)};
    EXPECT_TRUE(has_breakpoint_for_stage(both, BreakpointStage::Request));
    EXPECT_TRUE(has_breakpoint_for_stage(both, BreakpointStage::Response));
    const std::vector<fe::BreakpointPlan> response_only{plan_with(fc::BreakpointMode::Response)};
    EXPECT_FALSE(has_breakpoint_for_stage(response_only, BreakpointStage::Request));
}

TEST(RuleHelpers, ModifyResponseStep) {
    ForwardRuleContext context;
    context.response_steps.push_back(delay_step(1));
    context.response_groups.push_back(
        fe::ResponsePipelineGroup{"g", std::nullopt, {breakpoint_step()}, std::nullopt});
    EXPECT_FALSE(has_modify_response_step(context));
    context.response_groups[0].steps.push_back(modify_step());
    EXPECT_TRUE(has_modify_response_step(context));
    context.response_groups.clear();
    context.response_steps.push_back(modify_step());
    EXPECT_TRUE(has_modify_response_step(context));
}

fc::SpeedLimitConfig speed(std::uint32_t max, std::optional<std::uint32_t> burst = std::nullopt) {
    return fc::SpeedLimitConfig{max, burst};
}

TEST(RuleHelpers, EffectiveThrottleTable) {
    using rules::ThrottleConfig;
    struct Row {
        const char* name;
        std::optional<ThrottleConfig> rule;
        fc::RateLimitStoreConfig global;
        std::optional<ThrottleConfig> want;
    };
    const auto tc = [](std::optional<std::uint64_t> a, std::optional<std::uint64_t> b,
                       std::optional<std::uint64_t> c, std::optional<std::uint64_t> d) {
        return ThrottleConfig{a, b, c, d};
    };
    const Row rows[] = {
        {"global burst below rate is raised",
         std::nullopt,
         {speed(100, 50), std::nullopt},
         tc(100, 100, std::nullopt, std::nullopt)},
        {"no global: rule alone",
         tc(std::nullopt, std::nullopt, 200, std::nullopt),
         {},
         tc(std::nullopt, std::nullopt, 200, std::nullopt)},
        {"rule rate over global rate",
         tc(300, std::nullopt, 50, std::nullopt),
         {speed(100), std::nullopt},
         tc(300, std::nullopt, 50, std::nullopt)},
        {"global burst kept under rule rate",
         tc(300, std::nullopt, std::nullopt, std::nullopt),
         {speed(100, 500), std::nullopt},
         tc(300, 500, std::nullopt, std::nullopt)},
        {"global max 0 is no limit", std::nullopt, {speed(0), speed(0)}, std::nullopt},
        {"neither", std::nullopt, {}, std::nullopt},
        {"rule without rates", tc(std::nullopt, std::nullopt, std::nullopt, std::nullopt), {}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(effective_throttle_config(row.rule, row.global), row.want);
    }
}

TEST(RuleHelpers, RequestSnapshot) {
    http1::Http1Request request;
    request.method = "POST";
    request.uri = "/x";
    request.headers.insert("Content-Type", "application/json");
    request.headers.insert("X-A", "1");
    auto empty = build_request_snapshot_for_breakpoint(request, "http://h/x");
    EXPECT_EQ(empty.url, "http://h/x");
    EXPECT_EQ(empty.body_kind, core::breakpoint::BodyPreviewKind::Unknown);
    EXPECT_FALSE(empty.body_size);
    ASSERT_EQ(empty.headers.size(), 2u);
    EXPECT_EQ(empty.headers[1].name, "X-A");

    request.body = http1::Bytes{'{', '}'};
    auto text = build_request_snapshot_for_breakpoint(request, "u");
    EXPECT_EQ(text.body_kind, core::breakpoint::BodyPreviewKind::Text);
    EXPECT_EQ(text.body_text, "{}");
    EXPECT_EQ(text.body, "{}");
    EXPECT_EQ(text.body_size, 2u);
}

TEST(RuleHelpers, ReasonPhrasesAndDebugForms) {
    EXPECT_EQ(status_reason_phrase(404), "Not Found");
    EXPECT_EQ(status_reason_phrase(418), "Unknown");
    EXPECT_EQ(status_reason_phrase(501), "Unknown");
    EXPECT_EQ(debug_optional_text(std::nullopt), "None");
    EXPECT_EQ(debug_optional_text(std::string("a\"b")), "Some(\"a\\\"b\")");
}

}  // namespace
}  // namespace kestrow::protocols::pipeline
