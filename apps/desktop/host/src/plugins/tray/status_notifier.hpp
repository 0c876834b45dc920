#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "plugins/tray/tray_menu.hpp"

namespace kestrow::host::tray {

// What the tray calls back; each is called on the tray's own bus thread and must not block long.
struct StatusNotifierCallbacks {
    // A menu entry was chosen (its id).
    std::function<void(std::string_view id)> on_menu_event;
    // The icon itself was clicked.
    std::function<void()> on_activate;
};

// The tray icon on a Linux desktop: a StatusNotifierItem with its menu as a dbusmenu, on the
// session D-Bus, registered with the desktop's StatusNotifierWatcher. The menu is replaced whole
// (`set_menu`), and the desktop is told so.
class StatusNotifierTray {
  public:
    virtual ~StatusNotifierTray() = default;
    virtual void set_menu(const TrayMenu& menu) = 0;
    // The bus name the item is registered under.
    virtual std::string service_name() const = 0;

    // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS), exports the item with `menu` and
    // registers it with the watcher. The error says why there is no tray: no session bus, no
    // watcher, or a build without D-Bus support.
    static std::expected<std::unique_ptr<StatusNotifierTray>, std::string> start(
        const TrayMenu& menu, StatusNotifierCallbacks callbacks);
};

}  // namespace kestrow::host::tray
