#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <string>
#include <string_view>

#include "engine_test_support.hpp"
#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"
#include "kestrow/rules/runtime/rule_logging.hpp"

// The engine's log lines (matching trace, application lines, rule trace) name headers and proxies
// but never carry credential values: requests reach the proxy from the whole LAN and logs are kept.
namespace kestrow::rules::forward_engine {
namespace {

namespace asio = boost::asio;
using engine_testing::LogCapture;
using engine_testing::rule_from_json;
using engine_testing::run_to_completion;

TEST(EngineLogRedaction, NoCredentialValueReachesTheLog) {
    runtime::set_rule_logging_enabled(true);
    const LogCapture logs(spdlog::level::trace);
    const auto engine = ForwardRuleEngine::with_rules({rule_from_json(R"({
        "id":"secrets","description":"d","enabled":true,
        "match":{"headers":{"Authorization":{"type":"exact","value":"Bearer rule-s3cr3t"},
                            "cookie":{"type":"exists","value":""}}},
        "actions":[
          {"type":"modify_request","operations":[{"type":"set_request_headers",
             "entries":[{"key":"Proxy-Authorization","value":"Basic op-s3cr3t"}]}]},
          {"type":"modify_response","operations":[{"type":"set_response_headers",
             "entries":[{"key":"Set-Cookie","value":"sid=resp-s3cr3t; Path=/"}]}]},
          {"type":"select_upstream_proxy","proxyType":"Http","host":"p.test","port":8080,
             "auth":{"username":"u","password":"proxy-s3cr3t"}},
          {"type":"forward","subType":"content","content":"x",
             "headers":{"Set-Cookie":"sid=content-s3cr3t"}}
        ]})")});
    const auto request =
        ForwardRequestInfo::create("https", "api.test", 443, "/",
                                   {{"Authorization", "Bearer rule-s3cr3t"}, {"Cookie", "sid=req-s3cr3t"}});

    const auto outcome = run_to_completion(engine.match_and_apply_with_info(request));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->first.has_value());
    EXPECT_EQ(outcome->second.size(), 1u);

    const auto lines = logs.lines();
    ASSERT_FALSE(lines.empty());
    // The lines were written (so the check below means something) ...
    EXPECT_TRUE(logs.has("[规则匹配] 检查 Header"));
    EXPECT_TRUE(logs.has("[规则应用] 处理第"));
    EXPECT_TRUE(logs.has("[规则追踪]"));
    // ... and none of them holds a secret.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace kestrow::rules::forward_engine
