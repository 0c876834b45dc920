// The data file as the running program keeps it: an entry it cannot read costs only itself and is
// never lost by a later save, the interface can name it, and copies a killed save left behind are
// cleared at the next start.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

bool has_rule_id(const Json& rules, std::string_view id) {
    return std::any_of(rules.begin(), rules.end(), [&](const Json& r) { return r.value("id", "") == id; });
}

Json data_file_rules(const Program& program) {
    std::ifstream in(program.data_file());
    return Json::parse(in)["forwardRules"];
}

TEST(DataFile, OneUnreadableRuleCostsOnlyItselfAndIsWrittenBackAsStored) {
    TempHome home;
    const Json broken = {{"id", "broken"}, {"enabled", "notabool"}};
    Json rules = Json::array();
    for (int i = 0; i < 5; ++i) {
        rules.push_back(rule("user-" + std::to_string(i), "127.0.0.1", "/r" + std::to_string(i),
                             Json::array({{{"type", "reject"}, {"status", 403}}})));
    }
    rules.insert(rules.begin() + 2, broken);
    Program program(home.path(), false, {}, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const auto in_force = ipc(program, "get_forward_rules_config");
    ASSERT_EQ(in_force.status, 200) << in_force.body.dump();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(has_rule_id(in_force.body, "user-" + std::to_string(i))) << in_force.body.dump();
    }
    EXPECT_EQ(curl(program, "http://127.0.0.1:9/r3").status, 403);

    const auto warnings = ipc(program, "get_config_store_warnings");
    ASSERT_EQ(warnings.status, 200) << warnings.body.dump();
    ASSERT_EQ(warnings.body.size(), 1u) << warnings.body.dump();
    EXPECT_EQ(warnings.body[0]["section"], "forwardRules");
    EXPECT_EQ(warnings.body[0]["id"], "broken");
    EXPECT_FALSE(warnings.body[0]["reason"].get<std::string>().empty());
    EXPECT_TRUE(program.wait_for_log("Unreadable entry " + warnings.body[0]["pointer"].get<std::string>()));

    const Json added =
        rule("added", "127.0.0.1", "/added", Json::array({{{"type", "reject"}, {"status", 404}}}));
    ASSERT_EQ(ipc(program, "upsert_forward_rule_config", {{"rule", added}}).status, 200);
    const Json stored = data_file_rules(program);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(has_rule_id(stored, "user-" + std::to_string(i))) << stored.dump();
    }
    EXPECT_TRUE(has_rule_id(stored, "added"));
    EXPECT_EQ(std::count(stored.begin(), stored.end(), broken), 1) << stored.dump();
    EXPECT_EQ(curl(program, "http://127.0.0.1:9/r3").status, 403);
    EXPECT_EQ(curl(program, "http://127.0.0.1:9/added").status, 404);
}

// Deleting a rule the program cannot read takes it out of the file, as it does a readable one; a
// deletion it answers as done has happened.
TEST(DataFile, AnUnreadableRuleCanBeDeleted) {
    TempHome home;
    const Json broken = {{"id", "broken"}, {"enabled", "notabool"}};
    const Json kept =
        rule("kept", "127.0.0.1", "/kept", Json::array({{{"type", "reject"}, {"status", 403}}}));
    {
        Program program(home.path(), false, {}, false, Json::array({broken, kept}));
        ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
        ASSERT_EQ(ipc(program, "get_config_store_warnings").body.size(), 1u);

        const auto deleted = ipc(program, "delete_forward_rule_config", {{"id", "broken"}});
        ASSERT_EQ(deleted.status, 200) << deleted.body.dump();
        EXPECT_EQ(deleted.body, nullptr);
        const Json stored = data_file_rules(program);
        EXPECT_FALSE(has_rule_id(stored, "broken")) << stored.dump();
        EXPECT_TRUE(has_rule_id(stored, "kept")) << stored.dump();
        EXPECT_EQ(ipc(program, "get_config_store_warnings").body, Json::array());
        EXPECT_EQ(curl(program, "http://127.0.0.1:9/kept").status, 403);
    }
    // A program started later on the same file finds nothing to warn about.
    Program again(home.path(), false, {}, false, Json::array(), {}, true);
    ASSERT_TRUE(again.wait_for_log("Setup: end")) << again.log();
    EXPECT_EQ(ipc(again, "get_config_store_warnings").body, Json::array());
    EXPECT_TRUE(has_rule_id(ipc(again, "get_forward_rules_config").body, "kept"));
}

TEST(DataFile, CopiesLeftByAKilledSaveAreRemovedAtStart) {
    TempHome home;
    const auto dir = home.path() / ".kestrow";
    std::filesystem::create_directories(dir);
    const auto stale = dir / ".kestrow.dat.0f8c9a2e-6d1b-4c3e-9a7f-2b5d8e1c4a60.tmp";
    const auto unrelated = dir / ".kestrow.dat.notes.tmp";
    std::ofstream(stale) << "{\"partial\": ";
    std::ofstream(unrelated) << "kept";
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(unrelated));
    EXPECT_TRUE(std::filesystem::exists(program.data_file()));
}

}  // namespace
