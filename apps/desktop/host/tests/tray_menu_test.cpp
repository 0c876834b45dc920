#include <gtest/gtest.h>

#include "plugins/tray/tray_menu.hpp"

namespace kestrow::host::tray {
namespace {

const TrayEntry* find_entry(const TrayMenu& menu, std::string_view id) {
    for (const auto& entry : menu.entries) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

TEST(TrayMenuTest, FullMenuHasFifteenEntriesInOrder) {
    const auto menu = build_tray_menu({});
    std::vector<std::string> ids;
    for (const auto& entry : menu.entries) {
        ids.push_back(entry.kind == TrayEntryKind::Separator ? "-" : entry.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"show", "settings", "-", "toggle_proxy", "toggle_system_proxy",
                                             "-", "quick_start_submenu", "tools_submenu", "feedback", "-",
                                             "copy_terminal_cmd", "-", "address_submenu", "-", "quit"}));
    const auto* tools = find_entry(menu, "tools_submenu");
    ASSERT_NE(tools, nullptr);
    ASSERT_EQ(tools->items.size(), 5u);
    EXPECT_EQ(tools->items[4].id, "tool_json_to_ts");
    EXPECT_EQ(tools->items[4].label, "JSON to TypeScript");
    EXPECT_EQ(find_entry(menu, "quick_start_submenu")->items[1].label, "New Chrome");
}

TEST(TrayMenuTest, DefaultsWithoutState) {
    const auto menu = build_tray_menu({});
    EXPECT_EQ(find_entry(menu, "toggle_proxy")->label, "启动代理");
    EXPECT_EQ(find_entry(menu, "toggle_system_proxy")->label, "设置为系统代理");
    const auto* address = find_entry(menu, "address_submenu");
    EXPECT_EQ(address->label, "监听在 localhost:8800");
    ASSERT_EQ(address->items.size(), 3u);
    EXPECT_EQ(address->items[2].label, "复制IP和端口");
}

struct LabelCase {
    bool enabled;
    bool paused;
    bool here;
    const char* toggle_proxy;
    const char* toggle_system_proxy;
};

class TrayLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(TrayLabelTest, LabelsFollowTheState) {
    const auto& param = GetParam();
    const auto menu = build_tray_menu({param.enabled, param.paused, param.here, 8800, "192.168.1.20"});
    EXPECT_EQ(find_entry(menu, "toggle_proxy")->label, param.toggle_proxy);
    EXPECT_EQ(find_entry(menu, "toggle_system_proxy")->label, param.toggle_system_proxy);
    EXPECT_EQ(find_entry(menu, "address_submenu")->label, "监听在 192.168.1.20:8800");
}

INSTANTIATE_TEST_SUITE_P(States, TrayLabelTest,
                         ::testing::Values(LabelCase{false, true, false, "启动代理", "设置为系统代理"},
                                           LabelCase{true, true, false, "继续代理", "设置为系统代理"},
                                           LabelCase{true, false, true, "暂停代理", "✓ 设置为系统代理"}));

TEST(TrayMenuTest, StartupMenuHoldsShowAndQuit) {
    const auto menu = startup_tray_menu();
    ASSERT_EQ(menu.entries.size(), 2u);
    EXPECT_EQ(menu.entries[0].id, "show");
    EXPECT_EQ(menu.entries[0].label, "显示 Kestrow 主窗口");
    EXPECT_EQ(menu.entries[1].id, "quit");
    EXPECT_EQ(menu.entries[1].label, "退出");
}

}  // namespace
}  // namespace kestrow::host::tray
