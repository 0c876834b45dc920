#pragma once

#include <string_view>

namespace kestrow::host::interface {

// The window labels that exist: "main", "settings", "send-request", "detached-request",
// "breakpoints", "bypass-rules", "mobile-test" and every "tool-workbench-<tool>". Further windows are browser
// tabs that name their label in the bridge address.
bool is_known_window_label(std::string_view label);

// Whether a window may call a shell command ("plugin:<area>|<command>"): the capability grants a
// fixed set of commands to the known labels only. The application's own commands need no grant.
bool capability_allows(std::string_view label, std::string_view shell_command);

}  // namespace kestrow::host::interface
