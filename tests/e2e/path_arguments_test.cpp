// Paths the interface hands to commands: the system reads a path only up to its first NUL, so a path
// holding one would make the command work on another file. Every command that takes a path refuses it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string with_nul(const std::string& before, const std::string& after) {
    return before + std::string(1, '\0') + after;
}

TEST(PathArguments, APathHoldingANulIsRefusedByEveryCommandThatTakesOne) {
    TempHome home;
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const fs::path dir = home.path() / "out";
    fs::create_directories(dir);
    std::ofstream(dir / "notes.txt") << "the user's notes";

    struct Case {
        const char* name;
        const char* command;
        Json arguments;
        const char* key;
    };
    const std::vector<Case> cases = {
        {"export to x<NUL>y.Json",
         "export_logs",
         {{"path", with_nul((dir / "x").string(), "y.Json")}, {"format", "Json"}},
         "path"},
        {"export over notes.txt<NUL>.json",
         "export_logs",
         {{"path", with_nul((dir / "notes.txt").string(), ".json")}, {"format", "Har"}},
         "path"},
        {"PCAP export",
         "export_logs",
         {{"path", with_nul((dir / "c").string(), ".pcap")}, {"format", "Pcap"}},
         "path"},
        {"body export into d<NUL>e",
         "export_session_body_to_directory",
         {{"sessionId", "any"}, {"bodyType", "Response"}, {"targetDir", with_nul((dir / "d").string(), "e")}},
         "targetDir"},
        {"application started from a<NUL>b",
         "launch_electron_app",
         {{"params",
           {{"path_to_application", with_nul((dir / "a").string(), "b")},
            {"proxy_server", "127.0.0.1:8800"}}}},
         "params"},
        {"rule answering with the local file f<NUL>g",
         "upsert_forward_rule_config",
         {{"rule",
           {{"id", "local"},
            {"description", "d"},
            {"enabled", true},
            {"match", {{"domain", {{"type", "exact"}, {"value", "local.test"}}}}},
            {"actions", Json::array({{{"type", "forward"},
                                      {"subType", "local_file"},
                                      {"filePath", with_nul((dir / "f").string(), "g")}}})}}}},
         "rule"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = ipc(program, c.command, c.arguments);
        EXPECT_EQ(answer.status, 400) << answer.body;
        ASSERT_TRUE(answer.body.is_string()) << answer.body;
        const auto text = answer.body.get<std::string>();
        EXPECT_EQ(
            text.rfind(std::string("invalid args `") + c.key + "` for command `" + c.command + "`: ", 0), 0u)
            << text;
        EXPECT_NE(text.find("expected a path without a NUL character"), std::string::npos) << text;
    }
    // Nothing was written, least of all over the file the path's first part names.
    EXPECT_EQ(read_file(dir / "notes.txt"), "the user's notes");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"notes.txt"});
    const auto rules = ipc(program, "get_forward_rules_config");
    ASSERT_EQ(rules.status, 200) << rules.body;
    EXPECT_EQ(rules.body.dump().find("\"id\":\"local\""), std::string::npos) << rules.body;
}

}  // namespace
