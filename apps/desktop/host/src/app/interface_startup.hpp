#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/exit_requests.hpp"
#include "interface/interface_server.hpp"
#include "kestrow/commands/command_router.hpp"

namespace kestrow::host {

// The port the interface server tries first: right after the proxy's default port and the ports its
// start falls back to. The environment variable overrides it.
inline constexpr std::uint16_t kDefaultInterfacePort = 8810;
inline constexpr const char* kInterfacePortEnv = "KESTROW_INTERFACE_PORT";

// The interface side of the running application.
struct InterfaceRuntime {
    std::shared_ptr<interface::InterfaceServer> server;
    std::shared_ptr<ExitRequests> exits;
    std::shared_ptr<commands::CommandRouter> router;
    // Filled once the tray runs; `refresh_tray_menu_command` goes through it.
    std::shared_ptr<TrayRefreshHook> tray = std::make_shared<TrayRefreshHook>();
};

// The port from the environment variable, else the default; an unusable value is an error text.
std::expected<std::uint16_t, std::string> interface_port_setting();

// Builds the router over the application state, opens the preference store and starts the
// interface server with a fresh token; writes the interface address to its file (0600) in the
// application data directory.
// `start_links`: the "kestrow://" links the program was started with.
std::expected<InterfaceRuntime, std::string> start_interface(Application& app,
                                                             std::vector<std::string> start_links = {});

// Brings the main window to the front as far as a browser-served interface allows: prints the
// address that opens it (with the token) on standard output, never to the log.
void show_main_window(const interface::InterfaceServer& server);

}  // namespace kestrow::host
