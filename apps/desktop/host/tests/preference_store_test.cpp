#include <gtest/gtest.h>

#include <sys/stat.h>

#include "interface/preference_store.hpp"
#include "interface/window_capability.hpp"
#include "kestrow/test_support/files.hpp"
#include "kestrow/test_support/temp_dir.hpp"

namespace kestrow::host::interface {
namespace {

TEST(PreferenceStoreTest, SavesWholeFileAndReadsItBack) {
    test_support::TempDir home;
    const auto file = home.path() / "app" / "kestrow.dat";
    PreferenceStore store(file);
    ASSERT_TRUE(store.load());
    EXPECT_FALSE(store.has("behavior.skipExitConfirm"));
    store.set("behavior.skipExitConfirm", true);
    store.set("appearance.fontSize", "14");
    ASSERT_TRUE(store.save());

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(utils::Json::parse(test_support::read_file(file)),
              utils::Json::parse(R"({"behavior.skipExitConfirm":true,"appearance.fontSize":"14"})"));
    // No temporary file stays beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

    PreferenceStore again(file);
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.get("behavior.skipExitConfirm"), utils::Json(true));
    EXPECT_TRUE(again.erase("appearance.fontSize"));
    EXPECT_FALSE(again.erase("appearance.fontSize"));
}

TEST(PreferenceStoreTest, BrokenFileIsAnErrorAndKeepsTheEntries) {
    test_support::TempDir home;
    const auto file = home.path() / "kestrow.dat";
    PreferenceStore store(file);
    store.set("k", 1);
    {
        std::ofstream out(file);
        out << "{broken";
    }
    EXPECT_FALSE(store.load());
    EXPECT_EQ(store.get("k"), utils::Json(1));
}

struct CapabilityCase {
    const char* label;
    const char* command;
    bool allowed;
};

class CapabilityTest : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(CapabilityTest, GrantsByLabelAndCommand) {
    EXPECT_EQ(capability_allows(GetParam().label, GetParam().command), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(Calls, CapabilityTest,
                         ::testing::Values(CapabilityCase{"main", "plugin:store|get", true},
                                           CapabilityCase{"settings", "plugin:event|emit_to", true},
                                           CapabilityCase{"tool-workbench-qr-code", "plugin:window|show",
                                                          true},
                                           CapabilityCase{"breakpoints", "plugin:opener|open_url", true},
                                           CapabilityCase{"main", "plugin:window|set_shadow", false},
                                           CapabilityCase{"main", "plugin:process|exit", false},
                                           CapabilityCase{"tool-workbench-", "plugin:store|get", false},
                                           CapabilityCase{"other", "plugin:store|get", false},
                                           CapabilityCase{"main", "store|get", false}));

TEST(WindowLabelsTest, KnownLabels) {
    for (const auto* label : {"main", "settings", "send-request", "detached-request", "breakpoints",
                              "bypass-rules", "mobile-test", "unknown-route", "tool-workbench-json-to-ts"}) {
        EXPECT_TRUE(is_known_window_label(label)) << label;
    }
    EXPECT_FALSE(is_known_window_label("Main"));
    EXPECT_FALSE(is_known_window_label(""));
}

}  // namespace
}  // namespace kestrow::host::interface
