#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "interface/deep_links.hpp"
#include "interface/event_hub.hpp"
#include "interface/preference_store.hpp"
#include "kestrow/utils/json_value.hpp"

namespace kestrow::host::interface {

// What the shell's own commands reach.
struct ShellPluginContext {
    EventHub& hub;
    PreferenceStore* preferences{nullptr};
    const DeepLinks* deep_links{nullptr};
    // The calling window as the hub knows it (for "listen" and "unlisten").
    const EventEndpoint* window{nullptr};
};

// Runs one shell command ("plugin:<area>|<command>") for the window `label`, after the capability
// check. Implemented: the preference store ("store": get {key}, set {key, value}, has {key},
// delete {key}, keys, values, entries, length, clear, reset, save, load, reload, get_store) and the
// event relay ("event": emit {event, payload}, emit_to {target, event, payload}, listen {event},
// unlisten {event}) and the links the
// program started with ("deep-link": get_current). A granted command
// this shell has no counterpart for answers an error.
std::expected<utils::Json, std::string> call_shell_plugin(std::string_view label, std::string_view command,
                                                          const utils::Json& args,
                                                          ShellPluginContext& context);

}  // namespace kestrow::host::interface
