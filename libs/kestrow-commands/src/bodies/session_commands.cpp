// Session commands: listing, details, bodies, marks, statistics, export. Their bodies are not built yet: the
// router answers each with its "not built yet" text once the parameters were read. A body added here goes
// into the table below.
#include "router/command_call.hpp"

namespace kestrow::commands {

namespace {

constexpr std::span<const CommandHandlerEntry> kSessionCommandHandlers{};

}  // namespace

std::span<const CommandHandlerEntry> session_command_handlers() {
    return kSessionCommandHandlers;
}

}  // namespace kestrow::commands
