#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "kestrow/commands/command_router.hpp"
#include "kestrow/commands/proxy_state.hpp"

namespace kestrow::commands {

// What the router needs from the application, settled once at start-up.
struct RouterEnvironment {
    // The shared multi-threaded runtime on which every asynchronous command runs as a task of its own.
    boost::asio::any_io_executor runtime;
    // The application state; null when core initialisation failed (commands that take it then answer
    // the "state not managed" text, the others still run).
    std::shared_ptr<ProxyState> state;
    std::shared_ptr<AppHandle> app;
};

std::unique_ptr<CommandRouter> make_command_router(RouterEnvironment environment);

}  // namespace kestrow::commands
