#pragma once

#include <string>
#include <string_view>

#include "kestrow/commands/invocation.hpp"

namespace kestrow::commands {

// The native end of the command contract: finds a command by its exact name, reads its arguments,
// runs its body and answers once. Holds no state between invocations, takes no lock, logs nothing.
class CommandRouter {
  public:
    virtual ~CommandRouter() = default;

    // True when a command has this exact name: the invocation has been taken and will be answered
    // exactly once (asynchronous commands answer later from a task of their own; the four inline
    // commands have answered before this returns). False when no command has the name: the
    // invocation is left untouched and the caller answers `command_not_found_message(name)`.
    virtual bool dispatch(Invocation& invocation) = 0;
};

// "Command {} not found": the transport's answer when dispatch returns false.
std::string command_not_found_message(std::string_view command);

}  // namespace kestrow::commands
