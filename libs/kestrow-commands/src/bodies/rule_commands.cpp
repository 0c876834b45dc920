// Forward rule, rule-store, upstream, DNS and bypass commands (modules forward_rules and bypass). Their
// bodies are not built yet: the router answers each with its "not built yet" text once the parameters were
// read. A body added here goes into the table below.
#include "router/command_call.hpp"

namespace kestrow::commands {

namespace {

constexpr std::span<const CommandHandlerEntry> kRuleCommandHandlers{};

}  // namespace

std::span<const CommandHandlerEntry> rule_command_handlers() {
    return kRuleCommandHandlers;
}

}  // namespace kestrow::commands
