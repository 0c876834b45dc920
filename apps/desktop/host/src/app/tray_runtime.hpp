#pragma once

#include <memory>

#include "app/application.hpp"
#include "app/interface_startup.hpp"

namespace kestrow::host {

// Puts the tray on the desktop's session bus, keeps its menu in step with the proxy state (at start,
// on every system-proxy status broadcast and on `refresh_tray_menu_command`) and runs the actions of
// its entries. Without a session bus or a watcher it logs once and the program goes on without one.
// The tray lives until the process ends.
void start_tray(Application& app, const InterfaceRuntime& interface);

}  // namespace kestrow::host
