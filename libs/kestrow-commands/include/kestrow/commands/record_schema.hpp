#pragma once

#include <string_view>

#include "kestrow/commands/command_registry.hpp"
#include "kestrow/utils/json_shape.hpp"

// The shapes of the records the commands and channels carry, derived from the tables their writers
// use: what the interface's record types are rendered from and what the contract tests hold the
// program's replies and channel messages to.
namespace kestrow::commands {

// Every described record under the name the command registry gives it ("SessionEvent",
// "SessionListResponse", ...), with the records they refer to.
const utils::JsonSchema& command_record_schema();

// Whether the registry's named type `name` is described (the others are typed by hand in the interface).
bool is_described_record(std::string_view name);

// The shape of a value of a registry type (a command's result or a channel's values); a named type
// typed only by hand takes any value.
utils::JsonShape registry_type_shape(const TypeRef& type);

}  // namespace kestrow::commands
