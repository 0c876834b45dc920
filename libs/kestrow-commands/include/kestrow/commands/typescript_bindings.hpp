#pragma once

#include <span>
#include <string>

#include "kestrow/commands/command_registry.hpp"
#include "kestrow/utils/json_shape.hpp"

namespace kestrow::commands {

// The interface's typed command bindings as one TypeScript module: a declaration per record of
// `records`, then one function per command, each parameter sent under its camelCase key, optional
// parameters optional, channels as channel handles. Named types the records lack come from the
// interface's hand-written "./types".
std::string render_typescript_bindings(std::span<const CommandDesc> commands,
                                       const utils::JsonSchema& records);

// The TypeScript type of a shape, as it appears inside a declaration.
std::string typescript_type_of(const utils::JsonShape& shape, int indent = 0);

}  // namespace kestrow::commands
