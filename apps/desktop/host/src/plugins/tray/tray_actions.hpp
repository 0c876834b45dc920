#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestrow/utils/json_value.hpp"

namespace kestrow::host::tray {

// What the tray's actions reach. Each function may fail silently: the tray reports nothing.
struct TrayActionEnvironment {
    // Shows and focuses the window with this label; false when there is none. The main window is
    // opened when it is not there.
    std::function<bool(std::string_view label)> show_window;
    // Whether an open main window listens for the event.
    std::function<bool(std::string_view event)> main_window_listens;
    // Sends a request to every window and, when no main window listens for it, keeps it for the
    // main window that opens.
    std::function<void(std::string_view event, const utils::Json& payload)> ask_main_window;
    // Pauses a running proxy, resumes a paused one.
    std::function<void()> toggle_pause;
    std::function<void(const std::string& text)> write_clipboard;
    // A line on the process's standard output (not the log).
    std::function<void(std::string_view line)> print_line;
    // The proxy's configured port; nothing when the application state is missing.
    std::function<std::optional<std::uint16_t>()> proxy_port;
    // The LAN address; nothing when the lookup fails ("localhost" is used then).
    std::function<std::optional<std::string>()> lan_address;
    // Whether the system proxy points at this port.
    std::function<bool(std::uint16_t port)> system_proxy_here;
    // Switches the system proxy on (host, port) or off; outcomes are dropped.
    std::function<void(const std::string& host, std::uint16_t port)> enable_system_proxy;
    std::function<void()> disable_system_proxy;
    // Builds and installs a new menu; a failure keeps the old one.
    std::function<void()> refresh_menu;
    // The application's exit request: the main window is asked ("app-exit-requested") until the
    // exit was confirmed, then it goes ahead. False when no main window was there to ask: the
    // question then waits for the one that opens.
    std::function<bool()> request_exit;
};

// Runs the action of one menu id; an id without action does nothing.
void handle_tray_menu_event(const TrayActionEnvironment& environment, std::string_view id);

}  // namespace kestrow::host::tray
