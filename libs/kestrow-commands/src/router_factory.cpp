#include "kestrow/commands/router_factory.hpp"

namespace kestrow::commands {

namespace {

// Stands in until the command table is wired: no name is known.
class EmptyCommandRouter final : public CommandRouter {
  public:
    bool dispatch(Invocation&) override { return false; }
};

}  // namespace

std::unique_ptr<CommandRouter> make_command_router(RouterEnvironment) {
    return std::make_unique<EmptyCommandRouter>();
}

}  // namespace kestrow::commands
