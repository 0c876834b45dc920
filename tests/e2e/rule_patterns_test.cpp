// Regular expressions in saved rules: one that does not compile could never match, so a rule holding
// one is refused when it is saved, by every command that saves rules, naming the pattern and why.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

Json rule_with(const std::string& id, Json members) {
    Json rule = {{"id", id}, {"description", "d"}, {"enabled", true}};
    for (auto& [key, value] : members.items())
        rule[key] = value;
    return rule;
}

TEST(RulePatterns, ARuleWithARegexThatCannotCompileIsRefusedAtSave) {
    TempHome home;
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    struct Case {
        const char* name;
        Json members;
        // The pattern and the engine's reason, as the answer names them.
        const char* named;
    };
    const std::vector<Case> cases = {
        {"unclosed group in the path",
         {{"match", {{"path", {{"type", "regex"}, {"value", "(a"}}}}}},
         R"(the regular expression "(a" of the path matcher is not valid (missing ): (a))"},
        {"back reference in the path",
         {{"match", {{"path", {{"type", "regex"}, {"value", "(a)\\1"}}}}}},
         R"(the regular expression "(a)\1" of the path matcher is not valid (invalid escape sequence: \1))"},
        {"host",
         {{"match", {{"domain", {{"type", "regex"}, {"value", "[a-"}}}}}},
         R"("[a-" of the host matcher)"},
        {"header",
         {{"match", {{"headers", {{"X-A", {{"type", "regex"}, {"value", "a{2,1}"}}}}}}}},
         R"(of the matcher of header "X-A")"},
        {"response filter",
         {{"responseFilter",
           {{"conditions", Json::array({{{"field", "body"}, {"op", "regex"}, {"value", "x("}}})}}}},
         "of the response filter's condition on the body"},
        {"body replacement",
         {{"actions", Json::array({{{"type", "modify_response"},
                                    {"operations", Json::array({{{"type", "text_replace_response_body"},
                                                                 {"find", "(x"},
                                                                 {"replace", "y"},
                                                                 {"useRegex", true}}})}}})}},
         "of the find text of a response body replacement"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rule = rule_with("broken", c.members);
        const auto one = ipc(program, "upsert_forward_rule_config", {{"rule", rule}});
        EXPECT_EQ(one.status, 400) << one.body;
        ASSERT_TRUE(one.body.is_string()) << one.body;
        EXPECT_EQ(
            one.body.get<std::string>().rfind("Failed to upsert forward rule config: Invalid configuration: "
                                              "Rule \"broken\": the regular expression ",
                                              0),
            0u)
            << one.body;
        EXPECT_NE(one.body.get<std::string>().find(c.named), std::string::npos) << one.body;
        EXPECT_NE(one.body.get<std::string>().find("so it could never match"), std::string::npos) << one.body;
        const auto all = ipc(program, "update_forward_rules_config",
                             {{"rules", Json::array({rule_with("fine", {}), rule})}});
        EXPECT_EQ(all.status, 400) << all.body;
        ASSERT_TRUE(all.body.is_string()) << all.body;
        EXPECT_NE(all.body.get<std::string>().find(c.named), std::string::npos) << all.body;
    }
    // None of them was stored; a valid regex still is.
    const auto valid =
        rule_with("valid", {{"match", {{"path", {{"type", "regex"}, {"value", "^/api/(v\\d+)/"}}}}}});
    EXPECT_EQ(ipc(program, "upsert_forward_rule_config", {{"rule", valid}}).status, 200);
    const auto stored = ipc(program, "get_forward_rules_config");
    ASSERT_EQ(stored.status, 200) << stored.body;
    std::vector<std::string> ids;
    for (const auto& rule : stored.body)
        ids.push_back(rule.at("id").get<std::string>());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "valid"), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "broken"), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "fine"), 0);
}

}  // namespace
