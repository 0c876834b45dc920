#pragma once

#include <span>
#include <string>

#include "kestrow/commands/command_registry.hpp"

namespace kestrow::commands {

// The interface's typed command bindings as one TypeScript module: one function per command, each
// parameter sent under its camelCase key, optional parameters optional, channels as channel handles.
std::string render_typescript_bindings(std::span<const CommandDesc> commands);

}  // namespace kestrow::commands
