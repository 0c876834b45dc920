#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrow::host::tray {

// What a tray menu is drawn from, read together at the start of each build. The defaults are the
// values without application state.
struct TrayMenuInputs {
    bool enabled{false};
    bool paused{false};
    bool system_proxy_here{false};
    std::uint16_t port{8800};
    std::string address{"localhost"};
};

enum class TrayEntryKind { Item, Separator, Submenu };

// One entry; every item and submenu is enabled and has no shortcut.
struct TrayEntry {
    TrayEntryKind kind{TrayEntryKind::Item};
    std::string id;
    std::string label;
    std::vector<TrayEntry> items;

    friend bool operator==(const TrayEntry&, const TrayEntry&) = default;
};

// A menu is never edited: each change of state builds a new one.
struct TrayMenu {
    std::vector<TrayEntry> entries;
};

// The full menu of 15 entries.
TrayMenu build_tray_menu(const TrayMenuInputs& inputs);

// The menu the tray starts with: "show" and "quit".
TrayMenu startup_tray_menu();

}  // namespace kestrow::host::tray
