#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugins/tray/tray_menu.hpp"

namespace kestrow::host::tray {

// A tray menu as the desktop's menu protocol (dbusmenu) numbers it: the root is 0, the entries
// follow from 1 in the order they are shown, submenu items right after their submenu.
struct DbusMenuNode {
    std::int32_t number{0};
    TrayEntry entry;  // its `items` are left empty: the children are below
    std::vector<DbusMenuNode> children;
};

// Numbers every entry of `menu` under a root node.
DbusMenuNode number_tray_menu(const TrayMenu& menu);
// The node with this number, when there is one.
const DbusMenuNode* find_dbus_menu_node(const DbusMenuNode& root, std::int32_t number);
// A label as dbusmenu shows it: an underscore marks an access key, so a plain one is doubled.
std::string dbus_menu_label(const std::string& label);

}  // namespace kestrow::host::tray
