#include "plugins/tray/dbus_menu_tree.hpp"

namespace kestrow::host::tray {
namespace {

void append_tray_entries(DbusMenuNode& parent, const std::vector<TrayEntry>& entries, std::int32_t& next) {
    for (const auto& entry : entries) {
        DbusMenuNode node;
        node.number = next++;
        node.entry = TrayEntry{entry.kind, entry.id, entry.label, {}};
        append_tray_entries(node, entry.items, next);
        parent.children.push_back(std::move(node));
    }
}

}  // namespace

DbusMenuNode number_tray_menu(const TrayMenu& menu) {
    DbusMenuNode root;
    root.entry.kind = TrayEntryKind::Submenu;
    std::int32_t next = 1;
    append_tray_entries(root, menu.entries, next);
    return root;
}

const DbusMenuNode* find_dbus_menu_node(const DbusMenuNode& root, std::int32_t number) {
    if (root.number == number)
        return &root;
    for (const auto& child : root.children) {
        if (const auto* found = find_dbus_menu_node(child, number))
            return found;
    }
    return nullptr;
}

std::string dbus_menu_label(const std::string& label) {
    std::string shown;
    for (const char c : label) {
        if (c == '_')
            shown += '_';
        shown += c;
    }
    return shown;
}

}  // namespace kestrow::host::tray
