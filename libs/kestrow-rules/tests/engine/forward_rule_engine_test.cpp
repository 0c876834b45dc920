#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "engine_test_support.hpp"
#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"
#include "kestrow/rules/runtime/rule_logging.hpp"

namespace kestrow::rules::forward_engine {
namespace {

namespace asio = boost::asio;
using engine_testing::LogCapture;
using engine_testing::rule_from_json;
using engine_testing::run_to_completion;
using forward_config::ForwardRuleConfig;
using Strings = std::vector<std::string>;
using Outcome = utils::Result<std::pair<std::optional<RuleActionBundle>, std::vector<MatchedRule>>>;

ForwardRuleConfig rule(const std::string& id, const std::string& actions, const std::string& extra = "") {
    return rule_from_json(R"({"id":")" + id + R"(","description":"rule )" + id + R"(","enabled":true)" +
                          extra + R"(,"actions":)" + actions + "}");
}

const ForwardRequestInfo kRequest =
    ForwardRequestInfo::create("https", "api.example.com", 443, "/v1/items?q=1", {});

Outcome scan(const ForwardRuleEngine& engine, const ForwardRequestInfo& request = kRequest) {
    return run_to_completion(engine.match_and_apply_with_info(request));
}

Strings ids(const std::vector<MatchedRule>& records) {
    Strings out;
    for (const auto& record : records) {
        out.push_back(record.rule_id);
    }
    return out;
}

std::string url_of(const RequestPipelineStep& step) {
    return std::get<RequestPipelineStep::ForwardToUrl>(step.kind).url;
}

TEST(ForwardRuleEngine, EmptyListMatchesNothing) {
    const LogCapture logs;
    const auto outcome = scan(ForwardRuleEngine::with_rules({}));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->first.has_value());
    EXPECT_TRUE(outcome->second.empty());
    EXPECT_TRUE(logs.has("[规则引擎] 当前加载规则数: 0"));
    EXPECT_TRUE(logs.has("[规则引擎] 无匹配规则"));
    EXPECT_TRUE(logs.has("[规则引擎] match_and_apply_with_info: https://api.example.com/v1/items"));
}

// Whether some rule could act on a host before any request is read: only the host conditions count,
// a rule without one could act on every host, a disabled one on none.
TEST(ForwardRuleEngine, MayMatchHostTestsTheHostConditionsOfEnabledRulesAlone) {
    struct Case {
        std::string name;
        std::vector<ForwardRuleConfig> rules;
        std::string host;
        bool may_match;
    };
    const auto exact = [](const std::string& domain, const std::string& more = "") {
        return rule("r", "[]",
                    R"(,"match":{"domain":{"type":"exact","value":")" + domain + R"("})" + more + "}");
    };
    const std::string wildcard_list =
        R"(,"match":{"domains":[{"type":"exact","value":"a.test"},{"type":"wildcard","value":"*.b.test"}]})";
    const std::vector<Case> cases = {
        {"no rules", {}, "api.example.com", false},
        {"another host", {exact("other.test")}, "api.example.com", false},
        {"the host", {exact("api.example.com")}, "api.example.com", true},
        {"the host, whatever the path",
         {exact("api.example.com", R"(,"path":{"type":"exact","value":"/never"})")},
         "api.example.com",
         true},
        {"in a list, by wildcard", {rule("r", "[]", wildcard_list)}, "x.b.test", true},
        {"not in a list", {rule("r", "[]", wildcard_list)}, "c.test", false},
        {"no host condition",
         {rule("r", "[]", R"(,"match":{"path":{"type":"exact","value":"/x"}})")},
         "c.test",
         true},
        {"disabled",
         {rule_from_json(
             R"({"id":"r","description":"d","enabled":false,"match":{"domain":{"type":"exact","value":"api.example.com"}}})")},
         "api.example.com",
         false},
    };
    for (const auto& c : cases) {
        const auto engine = ForwardRuleEngine::with_rules(c.rules);
        EXPECT_EQ(run_to_completion(engine.may_match_host(c.host)), c.may_match) << c.name;
    }
}

TEST(ForwardRuleEngine, ChainsMatchingRulesInOrder) {
    const LogCapture logs;
    const auto engine = ForwardRuleEngine::with_rules({
        rule("a", R"([{"type":"forward","subType":"service","target":"http://one/"}])"),
        rule("off", R"([{"type":"reject","mode":"response","status":403}])", R"(,"enabled":false)"),
        rule("miss", "[]", R"(,"match":{"domain":{"type":"exact","value":"other"}})"),
        rule("b", R"([{"type":"forward","subType":"service","target":"http://two/"}])"),
    });
    const auto outcome = scan(engine);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->first.has_value());
    const auto& bundle = *outcome->first;
    EXPECT_EQ(ids(outcome->second), (Strings{"a", "b"}));
    ASSERT_EQ(bundle.request_steps.size(), 2u);
    EXPECT_EQ(url_of(bundle.request_steps[0]), "http://one/");
    EXPECT_EQ(url_of(bundle.request_steps[1]), "http://two/");
    EXPECT_EQ(std::get<ForwardActionResult::ForwardToUrl>(bundle.forward_result->kind).url, "http://two/");
    EXPECT_EQ(terminal_action_label(*bundle.terminal_action), "continue");
    EXPECT_TRUE(logs.has("[规则引擎] ✓ 链式规则已应用，命中2条规则, 断点0个"));
    EXPECT_TRUE(logs.has("[规则引擎] 尝试匹配第4条规则: id=b"));
    EXPECT_FALSE(logs.has("停止后续匹配"));
}

TEST(ForwardRuleEngine, StopRules) {
    struct Row {
        const char* name;
        std::string actions;
        std::string extra;
        bool stops;
    };
    const Row rows[] = {
        {"stop flag", "[]", R"(,"stopAfterMatched":true)", true},
        {"local file", R"([{"type":"forward","subType":"local_file","filePath":"/tmp/x"}])", "", true},
        {"local dir", R"([{"type":"forward","subType":"local_dir","filePath":"/tmp"}])", "", true},
        {"reject", R"([{"type":"reject","mode":"response","status":403}])", "", true},
        {"network error", R"([{"type":"reject","mode":"network_error","status":0}])", "", true},
        {"offline", R"([{"type":"rate_limit","mode":"offline"}])", "", true},
        {"content", R"([{"type":"forward","subType":"content"}])", "", true},
        {"forward to url", R"([{"type":"forward","subType":"service","target":"http://x/"}])", "", false},
        {"throttle", R"([{"type":"rate_limit","mode":"throttle","requestSpeed":{"max":5}}])", "", false},
        {"breakpoint", R"([{"type":"breakpoint","mode":"both"}])", "", false},
        {"upstream proxy", R"([{"type":"select_upstream_proxy","proxyType":"Http","host":"p","port":1}])", "",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const LogCapture logs;
        const auto engine =
            ForwardRuleEngine::with_rules({rule("first", row.actions, row.extra), rule("second", "[]")});
        const auto outcome = scan(engine);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(ids(outcome->second), row.stops ? Strings{"first"} : (Strings{"first", "second"}));
        EXPECT_EQ(logs.has("[规则引擎] 停止后续匹配: rule_id=first"), row.stops);
        EXPECT_EQ(logs.has("尝试匹配第2条规则"), !row.stops);
        EXPECT_EQ(logs.containing("scan_stopped=true").size(), row.stops ? 1u : 0u);
    }
}

TEST(ForwardRuleEngine, StopTraceAndLoggingSwitch) {
    const auto engine = ForwardRuleEngine::with_rules({rule("s", "[]", R"(,"stopAfterMatched":true)")});
    {
        const LogCapture logs;
        ASSERT_TRUE(scan(engine).has_value());
        EXPECT_EQ(
            logs.containing("[规则追踪]"),
            (Strings{
                R"([规则追踪] rule_id=s matched=true stop_after_matched=true scan_stopped=false terminal_action=Some("continue") skipped_actions=[])",
                R"([规则追踪] rule_id=s matched=true stop_after_matched=true scan_stopped=true terminal_action=Some("continue") skipped_actions=[])"}));
    }
    {
        const LogCapture logs;
        runtime::set_rule_logging_enabled(false);
        ASSERT_TRUE(scan(engine).has_value());
        runtime::set_rule_logging_enabled(true);
        EXPECT_FALSE(logs.has("[规则追踪]"));
        EXPECT_TRUE(logs.has("[规则引擎] 停止后续匹配: rule_id=s"));
        EXPECT_TRUE(logs.has("[规则引擎] ✓ 链式规则已应用，命中1条规则, 断点0个"));
    }
}

TEST(ForwardRuleEngine, MergesThrottleAndCountsBreakpoints) {
    const LogCapture logs;
    const auto engine = ForwardRuleEngine::with_rules({
        rule(
            "down",
            R"([{"type":"rate_limit","mode":"throttle","responseSpeed":{"max":200,"burst":50}},{"type":"breakpoint","mode":"request"}])"),
        rule(
            "up",
            R"([{"type":"rate_limit","mode":"throttle","requestSpeed":{"max":100}},{"type":"breakpoint","mode":"response"},{"type":"breakpoint","mode":"both"}])"),
    });
    const auto outcome = scan(engine);
    ASSERT_TRUE(outcome.has_value() && outcome->first.has_value());
    ThrottleConfig expected;
    expected.request_kbps = 100;
    expected.response_kbps = 200;
    expected.response_burst_kbps = 200;
    EXPECT_EQ(outcome->first->throttle, expected);
    EXPECT_EQ(outcome->first->breakpoints.size(), 3u);
    EXPECT_TRUE(logs.has("[规则引擎] ✓ 链式规则已应用，命中2条规则, 断点3个"));

    EXPECT_EQ(ForwardRuleEngine::merge_throttle(std::nullopt, ThrottleConfig{}), std::nullopt);
    ThrottleConfig later;
    later.request_kbps = 300;
    ThrottleConfig earlier;
    earlier.request_kbps = 100;
    earlier.request_burst_kbps = 150;
    auto merged = ForwardRuleEngine::merge_throttle(earlier, later);
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->request_kbps, 300u);
    EXPECT_EQ(merged->request_burst_kbps, 300u);  // the inherited burst is raised to the new rate
}

TEST(ForwardRuleEngine, ApplyFailureDropsEverything) {
    const auto engine = ForwardRuleEngine::with_rules({
        rule("ok", R"([{"type":"forward","subType":"service","target":"http://x/"}])"),
        rule("bad", R"([{"type":"forward","subType":"local_dir","filePath":"/srv"}])"),
    });
    const auto outcome = scan(engine, ForwardRequestInfo::create("http", "h", 80, "/a/../../etc/passwd", {}));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().to_string(), "Invalid HTTP request: 非法路径: 包含上级目录");
}

TEST(ForwardRuleEngine, UpdateRulesStoresTheListUnchanged) {
    const auto engine = ForwardRuleEngine::with_rules({});
    const auto copy = engine;  // shares the list
    std::vector<ForwardRuleConfig> list{
        rule("z", "[]"), rule("a", "[]", R"(,"enabled":false)"), rule("z", "[]"),
        rule("m", R"([{"type":"delay_request","delayMs":1},{"type":"forward","subType":"content"}])")};
    const LogCapture logs;
    run_to_completion(engine.update_rules(list));
    EXPECT_TRUE(logs.has("Forward rules updated successfully"));
    EXPECT_EQ(run_to_completion(copy.rules()), list);
    const auto outcome = scan(copy);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(ids(outcome->second), (Strings{"z", "z", "m"}));
    EXPECT_EQ(run_to_completion(copy.match_rule_id(kRequest)), "z");
    const auto found = run_to_completion(copy.match_request(kRequest));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->rule, list[0]);
    EXPECT_EQ(run_to_completion(ForwardRuleEngine::with_rules({}).match_rule_id(kRequest)), std::nullopt);
}

// The conditions a scan tests are those of the list in force, also after the list was replaced.
TEST(ForwardRuleEngine, ScansTestTheConditionsOfTheListInForce) {
    const auto on_domain = [](const std::string& id, const std::string& domain) {
        return rule(id, "[]", R"(,"match":{"domain":{"type":"exact","value":")" + domain + R"("}})");
    };
    const auto engine = ForwardRuleEngine::with_rules({on_domain("first", "other.example.com")});
    EXPECT_EQ(run_to_completion(engine.match_rule_id(kRequest)), std::nullopt);
    run_to_completion(engine.update_rules(
        {on_domain("second", "api.example.com"), on_domain("third", "other.example.com")}));
    EXPECT_EQ(run_to_completion(engine.match_rule_id(kRequest)), "second");
    const auto outcome = scan(engine);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(ids(outcome->second), (Strings{"second"}));
    run_to_completion(engine.update_rules({on_domain("fourth", "other.example.com")}));
    EXPECT_EQ(run_to_completion(engine.match_rule_id(kRequest)), std::nullopt);
}

TEST(ForwardRuleEngine, TestCommandPath) {
    const auto engine = ForwardRuleEngine::with_rules({rule(
        "api", "[]",
        R"(,"match":{"domain":{"type":"exact","value":"api.example.com"},"path":{"type":"template","value":"/users/{id}"}})")});
    const auto request = ForwardRequestInfo::from_url("https://API.example.com/users/7");
    ASSERT_TRUE(request.has_value());
    const LogCapture logs;
    const auto found = run_to_completion(engine.match_request(*request));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->captures.named.at("id"), "7");
    EXPECT_TRUE(logs.has("[规则引擎] ✓ 找到匹配规则: id=api, description=rule api"));
    EXPECT_TRUE(logs.has(
        "[规则引擎] 开始匹配请求: scheme=https, host=api.example.com, port=None, path=/users/7, method=GET"));
}

TEST(ForwardRuleEngine, MatchedRuleRecords) {
    const auto request = ForwardRequestInfo::create("http", "h.test", 80, "/p/q?x=1", {});
    struct Row {
        const char* name;
        std::string json;
        Strings conditions;
        const char* action_type;
    };
    const Row rows[] = {
        {"domains list",
         R"({"id":"r","description":"d","enabled":true,"match":{"domains":[{"type":"exact","value":"a"},{"type":"wildcard","value":"*.b"}],"domain":{"type":"exact","value":"ignored"}}})",
         {"domain: a, *.b"},
         "unknown"},
        {"empty domains list",
         R"({"id":"r","description":"d","enabled":true,"match":{"domains":[]}})",
         {"domain: "},
         "unknown"},
        {"domain protocol path",
         R"({"id":"r","description":"d","enabled":true,"match":{"domain":{"type":"exact","value":"a"},"originProtocol":"all","path":{"type":"wildcard","value":"/p/*"}}})",
         {"domain: a", "protocol: all", "path: /p/*"},
         "unknown"},
        {"port and methods",
         R"({"id":"r","description":"d","enabled":true,"match":{"port":{"type":"single","value":8080},"method":{"type":"list","value":["GET","POST"]}}})",
         {"port: PortMatcherConfig { matcher_type: Single, value: Single(8080) }", "method: GET, POST"},
         "unknown"},
        {"query only shows url",
         R"({"id":"r","description":"d","enabled":true,"match":{"query":{"x":{"type":"exists","value":""}}}})",
         {"url: http://h.test/p/q"},
         "unknown"},
        {"disabled first action",
         R"({"id":"r","description":"d","enabled":true,"actions":[{"type":"forward","subType":"content","enabled":false}]})",
         {"url: http://h.test/p/q"},
         "forward"},
        {"response delay",
         R"({"id":"r","description":"d","enabled":true,"actions":[{"type":"delay_response","delayMs":1}]})",
         {"url: http://h.test/p/q"},
         "delay"},
        {"request delay",
         R"({"id":"r","description":"d","enabled":true,"actions":[{"type":"delay_request","delayMs":1}]})",
         {"url: http://h.test/p/q"},
         "delay_request"},
        {"quick retry",
         R"({"id":"tmp_retry_bp_1","description":"d","enabled":true,"actions":[{"type":"delay_request","delayMs":1}]})",
         {"url: http://h.test/p/q"},
         "quick_retry_breakpoint"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto record = ForwardRuleEngine::rule_to_matched_info(rule_from_json(row.json), request);
        EXPECT_EQ(record.matched_conditions, row.conditions);
        EXPECT_EQ(record.action_type, row.action_type);
        EXPECT_EQ(record.rule_name, "d");
    }
}

// Scans run on four threads while the list is swapped back and forth. Every rule of list A adds a
// step to "http://a/", every rule of list B one to "http://b/": a scan that saw a torn or half-replaced
// list would return a mixture or a count of neither list.
TEST(ForwardRuleEngine, UpdatesDuringScansNeverTear) {
    const auto make_list = [](const std::string& tag, int count) {
        std::vector<ForwardRuleConfig> list;
        for (int i = 0; i < count; ++i) {
            list.push_back(
                rule(tag + std::to_string(i),
                     R"([{"type":"forward","subType":"service","target":"http://)" + tag + R"(/"}])"));
        }
        return list;
    };
    const auto list_a = make_list("a", 5);
    const auto list_b = make_list("b", 9);
    const auto engine = ForwardRuleEngine::with_rules(list_a);
    const LogCapture quiet(spdlog::level::warn);

    asio::thread_pool pool(4);
    std::atomic<int> bad{0};
    std::atomic<int> scans{0};
    std::vector<std::future<void>> done;
    for (int worker = 0; worker < 8; ++worker) {
        done.push_back(asio::co_spawn(
            pool,
            [&]() -> asio::awaitable<void> {
                for (int i = 0; i < 150; ++i) {
                    const auto outcome = co_await engine.match_and_apply_with_info(kRequest);
                    ++scans;
                    if (!outcome || !outcome->first) {
                        ++bad;
                        continue;
                    }
                    const auto& steps = outcome->first->request_steps;
                    const bool all_a = steps.size() == 5 &&
                                       std::all_of(steps.begin(), steps.end(),
                                                   [](const auto& s) { return url_of(s) == "http://a/"; });
                    const bool all_b = steps.size() == 9 &&
                                       std::all_of(steps.begin(), steps.end(),
                                                   [](const auto& s) { return url_of(s) == "http://b/"; });
                    if (!(all_a || all_b) || outcome->second.size() != steps.size()) {
                        ++bad;
                    }
                }
            },
            asio::use_future));
    }
    done.push_back(asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 200; ++i) {
                co_await engine.update_rules(i % 2 == 0 ? list_b : list_a);
            }
        },
        asio::use_future));
    for (auto& future : done) {
        future.get();
    }
    pool.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(scans.load(), 8 * 150);
}

}  // namespace
}  // namespace kestrow::rules::forward_engine
