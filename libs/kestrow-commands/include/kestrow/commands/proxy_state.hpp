#pragma once

#include <memory>

#include "kestrow/commands/system_proxy.hpp"
#include "kestrow/core/breakpoint/breakpoint_manager.hpp"
#include "kestrow/core/config_store/config_store_interface.hpp"
#include "kestrow/core/proxy_manager.hpp"
#include "kestrow/platform/system_proxy/system_proxy_status.hpp"
#include "kestrow/utils/async_mutex.hpp"
#include "kestrow/utils/broadcast.hpp"

namespace kestrow::commands {

// The proxy manager behind the asynchronous mutex every command and task takes first.
struct LockedProxyManager {
    explicit LockedProxyManager(std::unique_ptr<core::ProxyManager> manager) : manager(std::move(manager)) {}
    utils::AsyncMutex mutex;
    std::unique_ptr<core::ProxyManager> manager;
};

// The application state through which commands, the tray and the event subscriptions reach the core.
// Created once by core initialisation; absent when the proxy manager could not be built.
struct ProxyState {
    std::shared_ptr<LockedProxyManager> proxy_manager;
    core::SessionEventSender session_event_sender;
    utils::Broadcast<platform::SystemProxyStatus> system_proxy_sender;
    std::shared_ptr<core::breakpoint::BreakpointManager> breakpoint_manager;
    std::shared_ptr<core::config_store::ConfigStoreInterface> config_store;
    // The system proxy settings; none means the platform's own.
    std::shared_ptr<SystemProxyControl> system_proxy = nullptr;
};

}  // namespace kestrow::commands
