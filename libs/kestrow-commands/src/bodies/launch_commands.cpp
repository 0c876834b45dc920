// Launchers and setup instructions (module launch). Their bodies are not built yet: the router answers each
// with its "not built yet" text once the parameters were read. A body added here goes into the table below.
#include "router/command_call.hpp"

namespace kestrow::commands {

namespace {

constexpr std::span<const CommandHandlerEntry> kLaunchCommandHandlers{};

}  // namespace

std::span<const CommandHandlerEntry> launch_command_handlers() {
    return kLaunchCommandHandlers;
}

}  // namespace kestrow::commands
