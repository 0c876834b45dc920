#include <gtest/gtest.h>

#include "plugins/tray/dbus_menu_tree.hpp"

namespace kestrow::host::tray {
namespace {

TEST(DbusMenuTree, NumbersEntriesInShownOrderWithSubmenuItemsAfterTheirSubmenu) {
    const auto root = number_tray_menu(build_tray_menu({true, false, false, 8800, "192.168.1.20"}));
    EXPECT_EQ(root.number, 0);
    ASSERT_EQ(root.children.size(), 15u);
    EXPECT_EQ(root.children[0].number, 1);
    EXPECT_EQ(root.children[0].entry.id, "show");
    // "quick_start_submenu" is 7th, its two items take 8 and 9, "tools_submenu" follows with 10.
    EXPECT_EQ(root.children[6].number, 7);
    ASSERT_EQ(root.children[6].children.size(), 2u);
    EXPECT_EQ(root.children[6].children[1].number, 9);
    EXPECT_EQ(root.children[7].number, 10);
    const auto* quit = find_dbus_menu_node(root, root.children.back().number);
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->entry.id, "quit");
    EXPECT_EQ(find_dbus_menu_node(root, 9)->entry.id, "quick_launch_chrome_new");
    EXPECT_EQ(find_dbus_menu_node(root, 1000), nullptr);
}

TEST(DbusMenuTree, PlainUnderscoresAreNotAccessKeys) {
    EXPECT_EQ(dbus_menu_label("JSON to TypeScript"), "JSON to TypeScript");
    EXPECT_EQ(dbus_menu_label("a_b"), "a__b");
}

}  // namespace
}  // namespace kestrow::host::tray
