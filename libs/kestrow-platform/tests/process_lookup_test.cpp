#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kestrow/platform/process_lookup.hpp"
#include "kestrow/utils/command_runner.hpp"
#include "kestrow/utils/testing/fake_path.hpp"
#include "test_support.hpp"

namespace kestrow::platform {
namespace {

namespace fs = std::filesystem;
using utils::testing_support::FakePath;
using utils::testing_support::FakeTool;

constexpr const char* kHeader = "COMMAND   PID USER   FD   TYPE             DEVICE SIZE/OFF NODE NAME\n";

// Both ends of a connection from client port 53000 to the proxy at 8800, the proxy's row first.
const std::string kBothEnds = std::string(kHeader) +
                              "kestrow  100 dev   12u  IPv4 0x1111111111111111      0t0  TCP "
                              "127.0.0.1:8800->127.0.0.1:53000 (ESTABLISHED)\n"
                              "curl     4242 dev    5u  IPv4 0x2222222222222222      0t0  TCP "
                              "127.0.0.1:53000->127.0.0.1:8800 (ESTABLISHED)\n";

TEST(SelectLsofRow, PicksTheRowWhoseLocalEndCarriesThePort) {
    const auto row = select_lsof_row(kBothEnds, 53000);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->command, "curl");
    EXPECT_EQ(row->pid, 4242u);
    EXPECT_EQ(row->user, "dev");
    EXPECT_EQ(row->fd, "5u");
    EXPECT_EQ(row->type, "IPv4");
    EXPECT_EQ(row->device, "0x2222222222222222");
    EXPECT_EQ(row->size_off, "0t0");
    EXPECT_EQ(row->node, "TCP");
    EXPECT_EQ(row->name, "127.0.0.1:53000->127.0.0.1:8800 (ESTABLISHED)");
    EXPECT_FALSE(row->icon_path);
}

TEST(SelectLsofRow, EdgeCases) {
    const struct {
        const char* name;
        std::string output;
        std::uint16_t port;
        std::optional<std::uint32_t> pid;
    } rows[] = {
        {"port test is a substring of the local end", kBothEnds, 800, 100u},
        {"header only", kHeader, 53000, std::nullopt},
        {"empty output", "", 53000, std::nullopt},
        {"row without an arrow is never selected",
         std::string(kHeader) + "srv 7 dev 3u IPv4 0x1 0t0 TCP *:53000 (LISTEN)\n", 53000, std::nullopt},
        {"port only after the arrow", std::string(kHeader) + "a 9 u f t d s n 1.1.1.1:1->2.2.2.2:53000\n",
         53000, std::nullopt},
        {"non-numeric pid reads as 0", std::string(kHeader) + "a x u f t d s n 1.1.1.1:53000->2.2.2.2:1\n",
         53000, 0u},
    };
    for (const auto& row : rows) {
        const auto found = select_lsof_row(row.output, row.port);
        ASSERT_EQ(found.has_value(), row.pid.has_value()) << row.name;
        if (found) {
            EXPECT_EQ(found->pid, *row.pid) << row.name;
        }
    }
}

TEST(SelectLsofRow, ShortRowsLeaveFieldsEmpty) {
    // Exactly as many words as columns before NAME: NAME is empty (and so has no arrow).
    const auto none = select_lsof_row(std::string(kHeader) + "a 1 u f t d s n\n", 1);
    EXPECT_FALSE(none);
    const auto row =
        select_lsof_row("COMMAND PID NAME\ncurl 12 10.0.0.1:4000->10.0.0.2:80 (ESTABLISHED)\n", 4000);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->command, "curl");
    EXPECT_EQ(row->user, "");
    EXPECT_EQ(row->name, "10.0.0.1:4000->10.0.0.2:80 (ESTABLISHED)");
}

TEST(AppBundleOf, OutermostBundleOfAnAbsolutePath) {
    EXPECT_EQ(app_bundle_of("/Applications/Foo.app/Contents/MacOS/Foo"), fs::path("/Applications/Foo.app"));
    EXPECT_EQ(app_bundle_of("/Applications/Outer.app/Contents/Frameworks/Inner.app/Contents/MacOS/x"),
              fs::path("/Applications/Outer.app"));
    EXPECT_FALSE(app_bundle_of("/usr/bin/curl"));
    EXPECT_FALSE(app_bundle_of("Foo.app/Contents/MacOS/Foo"));
}

class ProcessLookupTools : public ::testing::Test {
  protected:
    testing::TempDir home_;
    testing::ScopedEnv home_env_{"HOME", home_.path().string()};
    testing::ScopedEnv xdg_env_{"XDG_CACHE_HOME", std::nullopt};
    FakePath tools_;

    // A bundle under the temporary home with the named icon file in Contents/Resources.
    fs::path make_bundle(const std::string& name, const std::string& icon_file) {
        const fs::path bundle = home_.path() / "Applications" / (name + ".app");
        fs::create_directories(bundle / "Contents" / "Resources");
        fs::create_directories(bundle / "Contents" / "MacOS");
        std::ofstream(bundle / "Contents" / "Resources" / icon_file) << "icns";
        return bundle;
    }

    // sips stand-in: writes a fake PNG to the path after --out.
    void add_sips() {
        tools_.add_script(
            "sips",
            "while [ $# -gt 0 ]; do if [ \"$1\" = --out ]; then printf PNG > \"$2\"; fi; shift; done");
    }
};

TEST_F(ProcessLookupTools, PortZeroRunsNothing) {
    tools_.add_tool("lsof", FakeTool{kBothEnds});
    EXPECT_FALSE(get_process_name_by_port(0));
    EXPECT_TRUE(tools_.calls("lsof").empty());
}

TEST_F(ProcessLookupTools, LooksUpTheRowThenConvertsAndCachesTheIcon) {
    const auto bundle = make_bundle("Fetcher", "Fetcher.icns");
    tools_.add_tool("lsof", FakeTool{kBothEnds});
    tools_.add_tool("ps", FakeTool{(bundle / "Contents/MacOS/Fetcher").string() + "\n"});
    add_sips();

    const auto first = get_process_name_by_port(53000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pid, 4242u);
    ASSERT_TRUE(first->icon_path);
    const fs::path cached(*first->icon_path);
    EXPECT_EQ(cached.parent_path(), home_.path() / ".cache" / "kestrow" / "icons");
    EXPECT_EQ(cached.extension(), ".png");
    EXPECT_EQ(cached.stem().string().size(), 32u);
    EXPECT_TRUE(fs::exists(cached));

    const std::vector<std::vector<std::string>> lsof_calls{
        {"lsof", "-iTCP:53000", "-sTCP:ESTABLISHED", "-n", "-P"}};
    EXPECT_EQ(tools_.calls("lsof"), lsof_calls);
    const std::vector<std::vector<std::string>> ps_calls{{"ps", "-p", "4242", "-o", "comm="}};
    EXPECT_EQ(tools_.calls("ps"), ps_calls);
    ASSERT_EQ(tools_.calls("sips").size(), 1u);
    EXPECT_EQ(tools_.calls("sips")[0][6], (bundle / "Contents/Resources/Fetcher.icns").string());

    // The second lookup is served from the cache: the same path, no conversion.
    const auto second = get_process_name_by_port(53000);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->icon_path, first->icon_path);
    EXPECT_EQ(tools_.calls("sips").size(), 1u);
}

TEST_F(ProcessLookupTools, NoIconWithoutBundleOrConverter) {
    tools_.add_tool("lsof", FakeTool{kBothEnds});
    tools_.add_tool("ps", FakeTool{"/usr/bin/curl\n"});
    const auto plain = get_process_name_by_port(53000);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->icon_path);
    EXPECT_NE(utils::to_json_text(*plain).find("\"icon_path\":null"), std::string::npos);

    // A bundle with an icon but no `sips` on the machine (as on Linux): no icon, no cache file.
    const auto bundle = make_bundle("Viewer", "AppIcon.icns");
    tools_.add_tool("ps", FakeTool{(bundle / "Contents/MacOS/Viewer").string() + "\n"});
    const std::string only_fakes = tools_.bin_dir().string() + ":/bin:/usr/bin";
    testing::ScopedEnv path_env("PATH", only_fakes);
    if (!utils::find_executable("sips")) {
        const auto without = get_process_name_by_port(53000);
        ASSERT_TRUE(without);
        EXPECT_FALSE(without->icon_path);
        EXPECT_FALSE(fs::exists(home_.path() / ".cache" / "kestrow" / "icons") &&
                     !fs::is_empty(home_.path() / ".cache" / "kestrow" / "icons"));
    }
}

TEST_F(ProcessLookupTools, MissingLsofYieldsNothing) {
    testing::ScopedEnv path_env("PATH", tools_.bin_dir().string());
    EXPECT_FALSE(get_process_name_by_port(53000));
}

}  // namespace
}  // namespace kestrow::platform
