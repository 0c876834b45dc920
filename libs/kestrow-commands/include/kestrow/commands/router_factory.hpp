#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "kestrow/commands/command_router.hpp"
#include "kestrow/commands/proxy_state.hpp"

namespace kestrow::commands {

// What the router needs from the application, settled once at start-up.
struct RouterEnvironment {
    // The control runtime, which serves the interface's sockets: the relays of live events run on it.
    boost::asio::any_io_executor runtime;
    // The application state; null when core initialisation failed (commands that take it then answer
    // the "state not managed" text, the others still run).
    std::shared_ptr<ProxyState> state;
    std::shared_ptr<AppHandle> app;
    // Where every asynchronous command runs as a task of its own (the runtime when empty): threads
    // apart from the runtime's, so that a command reading many stored rows never delays a relay.
    boost::asio::any_io_executor workers;
    // Why there is no state, when core initialisation said why (a session database that cannot be
    // read): the commands that take the state answer this instead of the "state not managed" text.
    std::optional<std::string> state_failure;
};

std::unique_ptr<CommandRouter> make_command_router(RouterEnvironment environment);

}  // namespace kestrow::commands
