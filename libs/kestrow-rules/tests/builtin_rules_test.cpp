#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestrow/rules/forward_config/builtin_rules.hpp"
#include "kestrow/rules/forward_config/normalize.hpp"

namespace kestrow::rules::forward_config {
namespace {

ForwardRuleConfig user_rule(std::string id, bool builtin = false) {
    ForwardRuleConfig rule;
    rule.id = std::move(id);
    rule.description = "user";
    rule.enabled = true;
    rule.builtin = builtin;
    return rule;
}

std::string text_of(const std::vector<ForwardRuleConfig>& rules) {
    std::string text;
    write_forward_rules_json(text, rules);
    return text;
}

TEST(BuiltinForwardRules, HasTheCheckPageRule) {
    const auto rules = builtin_forward_rules("/srv/kestrow-base");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(
        text_of(rules),
        R"([{"id":"builtin-zoruzuze-local","description":"check.kestrow.test intercept","enabled":true,"builtin":true,"stopAfterMatched":true,"match":{"domain":{"type":"exact","value":"check.kestrow.test"},"domains":null,"originProtocol":"all","port":null,"path":null,"query":null,"method":null,"headers":null},"responseFilter":null,"actions":[{"type":"forward","id":null,"enabled":null,"subType":"local_dir","target":null,"filePath":"/srv/kestrow-base/zoruzuze","mimeType":null,"content":null,"headers":null,"statusCode":200,"missingStatusCode":404,"followRedirects":null,"timeoutMs":null,"protocol":null}]}])");
}

TEST(BuiltinForwardRules, MergePutsTheFreshRuleFirstAndDropsStoredCopies) {
    const std::filesystem::path base = "/data/k";
    auto stale = builtin_forward_rules(base).front();
    stale.enabled = false;
    stale.description = "edited";

    struct Row {
        const char* name;
        std::vector<ForwardRuleConfig> input;
        std::vector<std::string> ids;
    };
    const Row rows[] = {
        {"empty list", {}, {"builtin-zoruzuze-local"}},
        {"stored copy replaced",
         {user_rule("a"), stale, user_rule("b")},
         {"builtin-zoruzuze-local", "a", "b"}},
        {"other letter case stays",
         {user_rule("Builtin-Zoruzuze-Local")},
         {"builtin-zoruzuze-local", "Builtin-Zoruzuze-Local"}},
        {"user builtin flag stays", {user_rule("mine", true)}, {"builtin-zoruzuze-local", "mine"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto merged = merge_builtin_forward_rules(row.input, base);
        std::vector<std::string> ids;
        for (const auto& rule : merged) {
            ids.push_back(rule.id);
        }
        EXPECT_EQ(ids, row.ids);
        EXPECT_EQ(merged.front(), builtin_forward_rules(base).front());
        // Merging again, and normalising, changes nothing.
        const std::string once = text_of(merged);
        EXPECT_EQ(text_of(merge_builtin_forward_rules(merged, base)), once);
        EXPECT_EQ(text_of(normalize_forward_rules_config(merge_builtin_forward_rules(merged, base))), once);
    }
}

TEST(BuiltinForwardRules, NonUtf8BaseDirectoryIsReplaced) {
    const auto rules = builtin_forward_rules(std::filesystem::path(std::string("/tmp/\xff")));
    const auto& forward = std::get<RuleActionConfig::Forward>(rules.front().actions.front().kind);
    ASSERT_TRUE(forward.file_path.has_value());
    EXPECT_EQ(forward.file_path->value, "/tmp/\xEF\xBF\xBD/zoruzuze");
}

TEST(BuiltinForwardRules, DefaultBaseDirectoryFollowsTheConfiguration) {
    // The process-wide configuration: with no config.yaml around, the base directory is ~/.kestrow.
    const auto merged = merge_builtin_forward_rules({user_rule("a")});
    ASSERT_EQ(merged.size(), 2u);
    const auto& forward = std::get<RuleActionConfig::Forward>(merged.front().actions.front().kind);
    ASSERT_TRUE(forward.file_path.has_value());
    EXPECT_TRUE(forward.file_path->value.ends_with("zoruzuze")) << forward.file_path->value;
    EXPECT_EQ(merged[1].id, "a");
}

}  // namespace
}  // namespace kestrow::rules::forward_config
