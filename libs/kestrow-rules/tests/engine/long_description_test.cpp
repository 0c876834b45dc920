#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <string>

#include "engine_test_support.hpp"
#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"
#include "kestrow/utils/utf8.hpp"

// A rule's description may be as long as the user makes it. The trace names the description of every
// rule a request is tested against: what it writes must not grow with it, or every request pays for
// writing the whole text. The matched record still carries the description whole.
namespace kestrow::rules::forward_engine {
namespace {

namespace asio = boost::asio;
using engine_testing::LogCapture;
using engine_testing::rule_from_json;
using engine_testing::run_to_completion;

forward_config::ForwardRuleConfig rule_for(const std::string& id, const std::string& host,
                                           const std::string& description) {
    auto rule = rule_from_json(R"({"id":")" + id + R"(","description":"d","enabled":true,
        "match":{"domain":{"type":"exact","value":")" +
                               host + R"("}},
        "actions":[{"type":"reject","status":403}]})");
    rule.description = description;
    return rule;
}

TEST(LongRuleDescription, TraceLinesStayShortAndTheMatchedRecordKeepsItWhole) {
    const LogCapture logs(spdlog::level::trace);
    // Three-byte characters, so that a cut inside one would leave a broken line.
    std::string long_text;
    for (int i = 0; i < 200'000; ++i)
        long_text += "说明";
    const auto engine = ForwardRuleEngine::with_rules(
        {rule_for("elsewhere", "other.test", long_text), rule_for("here", "api.test", long_text)});
    const auto request = ForwardRequestInfo::create("http", "api.test", 80, "/", {});

    const auto outcome = run_to_completion(engine.match_and_apply_with_info(request));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->second.size(), 1u);
    EXPECT_EQ(outcome->second[0].rule_name, long_text);
    const auto found = run_to_completion(engine.match_request(request));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->rule.description, long_text);

    // The lines that name the descriptions were written, each with the start of the text ...
    for (const char* needle : {"[规则匹配] 开始匹配规则: id=elsewhere, description=说明说明",
                               "[规则匹配] 开始匹配规则: id=here, description=说明说明",
                               "[规则匹配] ✓ 规则匹配成功: id=here, description=说明说明",
                               "[规则应用] 开始应用规则: id=here, description=说明说明",
                               "[规则引擎] ✓ 找到匹配规则: id=here, description=说明说明"}) {
        EXPECT_TRUE(logs.has(needle)) << needle;
    }
    EXPECT_TRUE(logs.has(" (1200000 bytes)"));
    // ... and none holds the whole text, or a broken character.
    for (const auto& line : logs.lines()) {
        EXPECT_LE(line.size(), 1024u) << line.substr(0, 120);
        EXPECT_TRUE(utils::check_utf8(std::string_view(line)).has_value()) << line.substr(0, 120);
    }
}

}  // namespace
}  // namespace kestrow::rules::forward_engine
