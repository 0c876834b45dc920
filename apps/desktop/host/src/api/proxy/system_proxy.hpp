#pragma once

#include "app/proxy_state.hpp"
#include "kestrow/commands/system_proxy.hpp"

namespace kestrow::host {

// The system-proxy services live with the commands; the tray, the monitor and the exit path use them.
using commands::disable_system_proxy_impl;
using commands::enable_system_proxy_impl;
using commands::read_system_proxy_status_from_state;
using commands::self_proxy_address;

}  // namespace kestrow::host
