#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "app/proxy_state.hpp"
#include "kestrow/platform/app_config.hpp"
#include "kestrow/platform/runtime_paths.hpp"

namespace kestrow::host {

// Reads config.yaml afresh and creates the run's directories.
std::expected<std::pair<platform::AppConfig, platform::RuntimePaths>, std::string> gui_runtime_paths();

struct BuiltProxyManager {
    std::unique_ptr<core::ProxyManager> manager;
    std::shared_ptr<core::config_store::ConfigStoreInterface> config_store;
    // The one the manager's connections stop at; the breakpoint commands answer its stops.
    std::shared_ptr<core::breakpoint::BreakpointManager> breakpoints;
};

// Builds the proxy manager from config.yaml, kestrow.dat, the session database and the certificate
// manager, with this build's protocol stack and a breakpoint manager; built, not listening, not
// paused.
// Connections run on the executors `connection_executor` hands out (on the listener's without one),
// the accept loop on `accept_executor` (the listener's without one).
boost::asio::awaitable<std::expected<BuiltProxyManager, std::string>> build_proxy_manager_from_runtime(
    std::optional<core::SessionEventSender> event_sender,
    core::ConnectionExecutorPicker connection_executor = {},
    boost::asio::any_io_executor accept_executor = {});

// Turns the built manager into the application state, installs the process-wide configuration store,
// starts the system-proxy monitor and starts the proxy when the stored configuration
// says so (or, in this headless build, always). Why the manager could not be built when it could not.
boost::asio::awaitable<std::expected<std::shared_ptr<ProxyState>, std::string>> initialize_core(
    core::SessionEventSender events_for_manager, core::SessionEventSender events_for_state,
    utils::Broadcast<platform::SystemProxyStatus> status_for_state,
    utils::Broadcast<platform::SystemProxyStatus> status_for_monitor,
    core::ConnectionExecutorPicker connection_executor = {},
    boost::asio::any_io_executor accept_executor = {});

}  // namespace kestrow::host
