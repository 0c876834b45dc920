#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"
#include "kestrow/rules/runtime/rule_logging.hpp"

namespace kestrow::rules::forward_engine {
namespace {

using engine_testing::LogCapture;
using engine_testing::rule_from_json;
using Strings = std::vector<std::string>;

forward_config::ForwardRuleConfig rule_with(const std::string& actions, const std::string& extra = "") {
    return rule_from_json(R"({"id":"r1","description":"desc","enabled":true)" + extra + R"(,"actions":)" +
                          actions + "}");
}

const ForwardRequestInfo kApplicationRequest = ForwardRequestInfo::create("http", "H", 8080, "/orig?x=1", {});

RuleActionBundle apply_actions(const std::string& actions, const MatchCaptures& captures = {},
                               const std::string& extra = "") {
    auto result = ForwardRuleEngine::apply_rule(rule_with(actions, extra), kApplicationRequest, captures);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().to_string());
    return result.value_or(RuleActionBundle{});
}

std::string label(const RuleActionBundle& bundle) {
    return bundle.terminal_action ? std::string(terminal_action_label(*bundle.terminal_action)) : "(none)";
}

template <class Step, class Steps>
std::size_t count_of(const Steps& steps) {
    return static_cast<std::size_t>(std::count_if(
        steps.begin(), steps.end(), [](const auto& s) { return std::holds_alternative<Step>(s.kind); }));
}

// The skipped-action records of the trace line written for the rule.
std::string trace_of(const LogCapture& logs) {
    const auto lines = logs.containing("[规则追踪]");
    return lines.empty() ? std::string() : lines.back();
}

TEST(RuleApplication, DisabledOnlyActionAndEmptyRules) {
    const LogCapture logs;
    const auto bundle = apply_actions(R"([{"type":"delay_request","delayMs":5,"enabled":false}])");
    EXPECT_EQ(label(bundle), "continue");
    EXPECT_TRUE(bundle.request_steps.empty());
    EXPECT_TRUE(bundle.response_groups.empty());
    EXPECT_EQ(
        trace_of(logs),
        R"([规则追踪] rule_id=r1 matched=true stop_after_matched=false scan_stopped=false terminal_action=Some("continue") skipped_actions=["index=1 reason=disabled"])");

    const LogCapture second;
    const auto empty = apply_actions("[]");
    EXPECT_EQ(empty, (RuleActionBundle{TerminalAction{TerminalAction::Continue{}}}));
    EXPECT_TRUE(second.has("[规则应用] 规则包含0个动作"));
    EXPECT_TRUE(second.has("skipped_actions=[]"));

    const auto filtered = apply_actions("[]", {}, R"(,"responseFilter":{"logic":"or","conditions":[]})");
    ASSERT_EQ(filtered.response_groups.size(), 1u);
    EXPECT_TRUE(filtered.response_groups[0].steps.empty());
    EXPECT_EQ(filtered.response_groups[0].rule_name, "desc");
}

TEST(RuleApplication, FixedOrderAndSyntheticAnswers) {
    const LogCapture logs;
    // Stored delay first; normalisation puts the content first, so the delay is skipped.
    const auto delayed = apply_actions(
        R"([{"type":"delay_request","delayMs":5},{"type":"forward","subType":"content","content":"hi"}])");
    EXPECT_EQ(label(delayed), "return_content");
    EXPECT_EQ(count_of<RequestPipelineStep::Delay>(delayed.request_steps), 0u);
    EXPECT_TRUE(trace_of(logs).ends_with(
        R"(skipped_actions=["index=2 reason=request_stage_skipped_for_synthetic_response"])"));
    const auto& content = std::get<TerminalAction::Forward>(delayed.terminal_action->kind).result;
    EXPECT_EQ(
        content,
        (ForwardActionResult{ForwardActionResult::ReturnContent{"hi", std::nullopt, 200, std::nullopt}}));

    const auto modified = apply_actions(
        R"([{"type":"forward","subType":"content"},{"type":"modify_response","operations":[{"type":"remove_response_headers","keys":["a"]}]}])");
    EXPECT_EQ(modified.modify_responses.size(), 1u);
    EXPECT_EQ(count_of<ResponsePipelineStep::ModifyResponse>(modified.response_steps), 1u);
    ASSERT_EQ(modified.response_groups.size(), 1u);
    EXPECT_EQ(modified.response_groups[0].steps.size(), 1u);

    const LogCapture throttle_logs;
    const auto throttled = apply_actions(
        R"([{"type":"forward","subType":"content"},{"type":"rate_limit","mode":"throttle","requestSpeed":{"max":100}}])");
    EXPECT_EQ(throttled.throttle, ThrottleConfig::with_burst(100, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(count_of<RequestPipelineStep::Throttle>(throttled.request_steps), 0u);
    EXPECT_TRUE(trace_of(throttle_logs)
                    .ends_with(R"(["index=2 reason=request_stage_skipped_for_synthetic_response"])"));

    const auto two_contents = apply_actions(
        R"([{"type":"forward","subType":"content","content":"a"},{"type":"forward","subType":"content","content":"b","statusCode":201}])");
    EXPECT_EQ(std::get<ForwardActionResult::ReturnContent>(
                  std::get<TerminalAction::Forward>(two_contents.terminal_action->kind).result.kind)
                  .content,
              "b");

    for (const auto* actions :
         {R"([{"type":"reject","mode":"response","status":403},{"type":"forward","subType":"content"}])",
          R"([{"type":"forward","subType":"content"},{"type":"reject","mode":"response","status":403}])"}) {
        EXPECT_EQ(label(apply_actions(actions)), "reject_response");
    }
    EXPECT_EQ(
        label(apply_actions(
            R"([{"type":"rate_limit","mode":"offline"},{"type":"reject","mode":"response","status":403},{"type":"forward","subType":"content"}])")),
        "offline");
}

TEST(RuleApplication, NetworkErrorRejectEndsTheList) {
    const LogCapture logs;
    const auto bundle = apply_actions(
        R"([{"type":"delay_response","delayMs":5},{"type":"reject","mode":"network_error","status":0}])");
    EXPECT_EQ(label(bundle), "reject_network_error");
    EXPECT_TRUE(bundle.response_steps.empty());
    EXPECT_TRUE(bundle.response_groups.empty());
    EXPECT_TRUE(trace_of(logs).ends_with(R"(skipped_actions=["index=1 reason=network_error_terminal"])"));
}

TEST(RuleApplication, ForwardToService) {
    MatchCaptures captures;
    captures.ordered = {"42"};
    captures.path_captures = {"a", "b"};
    struct Row {
        const char* action;
        const char* url;
    };
    const Row rows[] = {
        {R"({"type":"forward","subType":"service","target":"https://api.test/v1/$1"})",
         "https://api.test/v1/42"},
        {R"({"type":"forward","subType":"service","target":"/api"})", "http://h/api/a/b"},
        {R"({"type":"forward","subType":"service","target":"//other:9/x"})", "http://other:9/x/a/b"},
        {R"({"type":"forward","subType":"service","target":"backend:81","protocol":"https"})",
         "https://backend:81/a/b"},
        {R"({"type":"forward","subType":"service","target":"/p","protocol":"HTTPS"})", "http://h/p/a/b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        const auto bundle = apply_actions(std::string("[") + row.action + "]", captures);
        ASSERT_TRUE(bundle.forward_result.has_value());
        const auto& forward = std::get<ForwardActionResult::ForwardToUrl>(bundle.forward_result->kind);
        EXPECT_EQ(forward.url, row.url);
        EXPECT_TRUE(forward.follow_redirects);
        EXPECT_EQ(forward.timeout_ms, 10000u);
        ASSERT_EQ(bundle.request_steps.size(), 1u);
        EXPECT_EQ(std::get<RequestPipelineStep::ForwardToUrl>(bundle.request_steps[0].kind), forward);
        EXPECT_EQ(label(bundle), "continue");
    }
}

TEST(RuleApplication, DnsUpstreamAndModifications) {
    const auto dns = apply_actions(R"([{"type":"dns_resolve","mode":"default","ip":" 10.0.0.1 "}])");
    EXPECT_EQ(dns.dns_override, "10.0.0.1");
    EXPECT_EQ(dns.request_steps, (std::vector<RequestPipelineStep>{{RequestPipelineStep::Dns{"10.0.0.1"}}}));
    const LogCapture logs;
    const auto blank = apply_actions(R"([{"type":"dns_resolve","mode":"custom","ip":"   "}])");
    EXPECT_TRUE(blank.request_steps.empty());
    EXPECT_FALSE(blank.dns_override.has_value());
    EXPECT_FALSE(logs.has("DNS动作"));
    const auto default_dns = apply_actions(R"([{"type":"dns_resolve","mode":"default"}])");
    EXPECT_EQ(default_dns.request_steps,
              (std::vector<RequestPipelineStep>{{RequestPipelineStep::Dns{std::nullopt}}}));

    const LogCapture secrets;
    const auto upstream = apply_actions(
        R"([{"type":"modify_request","operations":[{"type":"set_request_headers","entries":[{"key":"Authorization","value":"Bearer sekrit-token"}]}]},)"
        R"({"type":"select_upstream_proxy","proxyType":"Socks5","host":"p","port":1080,"auth":{"username":"u","password":"pa55word"}}])");
    ASSERT_EQ(upstream.request_steps.size(), 2u);
    const auto& proxy = std::get<RequestPipelineStep::UpstreamProxy>(upstream.request_steps[0].kind).config;
    EXPECT_TRUE(proxy.enabled);
    EXPECT_FALSE(proxy.force_downstream_dns);
    EXPECT_EQ(proxy.proxy_type, proxy::ProxyType::Socks5);
    EXPECT_EQ(proxy.auth, (proxy::ProxyAuth{"u", "pa55word"}));
    ASSERT_EQ(upstream.modify_requests.size(), 1u);
    EXPECT_EQ(std::get<RequestPipelineStep::ModifyRequest>(upstream.request_steps[1].kind).config,
              upstream.modify_requests[0]);
    EXPECT_TRUE(secrets.has("[规则应用] UpstreamProxy动作: Socks5://p:1080"));
    EXPECT_TRUE(secrets.has("ModifyRequest动作"));
    for (const auto& line : secrets.lines()) {
        EXPECT_EQ(line.find("pa55word"), std::string::npos) << line;
        EXPECT_EQ(line.find("sekrit-token"), std::string::npos) << line;
    }
}

TEST(RuleApplication, Breakpoints) {
    const auto timeout_of = [](const char* timeout) {
        return apply_actions(std::string(R"([{"type":"breakpoint","mode":"response")") + timeout + "}]")
            .breakpoints.at(0)
            .timeout_sec;
    };
    EXPECT_EQ(timeout_of(R"(,"timeoutSec":5)"), 30);
    EXPECT_EQ(timeout_of(R"(,"timeoutSec":30)"), 30);
    EXPECT_EQ(timeout_of(R"(,"timeoutSec":119)"), 119);
    EXPECT_EQ(timeout_of(R"(,"timeoutSec":500)"), 120);
    EXPECT_EQ(timeout_of(""), 60);

    const auto both = apply_actions(R"([{"type":"breakpoint","mode":"both","id":"bp1","priority":3}])");
    ASSERT_EQ(both.breakpoints.size(), 1u);
    const BreakpointPlan expected{
        "r1", "bp1", "desc", std::nullopt, 3, 60, forward_config::BreakpointMode::Both};
    EXPECT_EQ(both.breakpoints[0], expected);
    EXPECT_EQ(both.request_steps,
              (std::vector<RequestPipelineStep>{{RequestPipelineStep::Breakpoint{expected}}}));
    EXPECT_EQ(both.response_steps,
              (std::vector<ResponsePipelineStep>{{ResponsePipelineStep::Breakpoint{expected}}}));
    ASSERT_EQ(both.response_groups.size(), 1u);
    EXPECT_EQ(both.response_groups[0].steps, both.response_steps);
    EXPECT_EQ(label(both), "continue");

    const LogCapture logs;
    const auto after_content =
        apply_actions(R"([{"type":"breakpoint","mode":"both"},{"type":"forward","subType":"content"}])");
    EXPECT_EQ(after_content.breakpoints.size(), 1u);
    EXPECT_TRUE(after_content.request_steps.empty());
    EXPECT_EQ(after_content.response_steps.size(), 1u);
    EXPECT_EQ(after_content.response_groups.at(0).steps.size(), 1u);
    EXPECT_TRUE(
        trace_of(logs).ends_with(R"(["index=2 reason=request_stage_skipped_for_synthetic_response"])"));
}

TEST(RuleApplication, LocalFilesAndDirectories) {
    const auto dir = apply_actions(R"([{"type":"forward","subType":"local_dir","filePath":"/srv/site"}])");
    ASSERT_TRUE(dir.map_local_step.has_value());
    const auto& step = std::get<ResponsePipelineStep::MapLocal>(dir.map_local_step->kind);
    EXPECT_EQ(step.file_path, "/srv/site/orig");
    EXPECT_EQ(step.status_code, 200);
    EXPECT_EQ(step.missing_status_code, 404);
    EXPECT_EQ(step.root, "/srv/site");
    EXPECT_EQ(dir.response_steps, std::vector<ResponsePipelineStep>{*dir.map_local_step});
    EXPECT_TRUE(dir.response_groups.empty());

    MatchCaptures named;
    named.named = {{"name", "x"}};
    const auto file = apply_actions(
        R"([{"type":"forward","subType":"local_file","filePath":"/tmp/$name.json","statusCode":203}])",
        named);
    const auto& file_step = std::get<ResponsePipelineStep::MapLocal>(file.map_local_step->kind);
    EXPECT_EQ(file_step.file_path, "/tmp/x.json");
    EXPECT_EQ(file_step.status_code, 203);
    EXPECT_EQ(file_step.missing_status_code, std::nullopt);
    EXPECT_EQ(file_step.root, std::nullopt);

    const auto climbing = ForwardRuleEngine::apply_rule(
        rule_with(R"([{"type":"forward","subType":"local_dir","filePath":"/srv/site"}])"),
        ForwardRequestInfo::create("http", "h", 80, "/a/../b", {}), {});
    ASSERT_FALSE(climbing.has_value());
    EXPECT_EQ(climbing.error(), utils::HttpError::InvalidHttpRequest("非法路径: 包含上级目录"));

    MatchCaptures outside;
    outside.ordered = {"../../etc/passwd"};
    const auto escaped = ForwardRuleEngine::apply_rule(
        rule_with(R"([{"type":"forward","subType":"local_file","filePath":"/srv/mock/$1"}])"),
        kApplicationRequest, outside);
    ASSERT_FALSE(escaped.has_value());
    EXPECT_EQ(escaped.error().message(), "非法路径: 包含上级目录");
}

TEST(RuleApplication, TraceFollowsTheLoggingSwitch) {
    const LogCapture logs;
    runtime::set_rule_logging_enabled(false);
    apply_actions(R"([{"type":"forward","subType":"content"}])");
    runtime::set_rule_logging_enabled(true);
    EXPECT_FALSE(logs.has("[规则追踪]"));
    EXPECT_TRUE(
        logs.has("[规则应用] 规则应用完成: 请求修改数=0, 响应修改数=0, 终止动作=Some(Forward(ReturnContent"));
    apply_actions("[]");
    EXPECT_TRUE(logs.has("[规则追踪]"));
}

}  // namespace
}  // namespace kestrow::rules::forward_engine
