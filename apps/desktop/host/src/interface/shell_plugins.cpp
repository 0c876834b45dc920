#include "interface/shell_plugins.hpp"

#include <fmt/format.h>

#include "interface/window_capability.hpp"

namespace kestrow::host::interface {
namespace {

std::expected<std::string, std::string> text_argument(const utils::Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
        return std::unexpected(fmt::format("missing text argument `{}`", key));
    }
    return args[key].get<std::string>();
}

std::expected<utils::Json, std::string> call_store(std::string_view command, const utils::Json& args,
                                                   PreferenceStore& store) {
    if (command == "get") {
        auto key = text_argument(args, "key");
        if (!key) {
            return std::unexpected(key.error());
        }
        return store.get(*key).value_or(utils::Json());
    }
    if (command == "set") {
        auto key = text_argument(args, "key");
        if (!key) {
            return std::unexpected(key.error());
        }
        store.set(*key, args.contains("value") ? args["value"] : utils::Json());
        return utils::Json();
    }
    if (command == "has" || command == "delete") {
        auto key = text_argument(args, "key");
        if (!key) {
            return std::unexpected(key.error());
        }
        return command == "has" ? store.has(*key) : store.erase(*key);
    }
    const auto entries = store.entries();
    if (command == "keys" || command == "values" || command == "entries") {
        auto list = utils::Json::array();
        for (const auto& [key, value] : entries.items()) {
            if (command == "keys") {
                list.push_back(key);
            } else if (command == "values") {
                list.push_back(value);
            } else {
                list.push_back(utils::Json::array({key, value}));
            }
        }
        return list;
    }
    if (command == "length") {
        return entries.size();
    }
    if (command == "clear" || command == "reset") {
        store.clear();
        return utils::Json();
    }
    if (command == "save") {
        if (auto saved = store.save(); !saved) {
            return std::unexpected(saved.error());
        }
        return utils::Json();
    }
    if (command == "load" || command == "reload" || command == "get_store") {
        if (command != "get_store") {
            if (auto loaded = store.load(); !loaded) {
                return std::unexpected(loaded.error());
            }
        }
        return PreferenceStore::kFileName;
    }
    return std::unexpected(fmt::format("Command plugin:store|{} is not available in this shell", command));
}

std::expected<utils::Json, std::string> call_event(std::string_view command, const utils::Json& args,
                                                   EventHub& hub, const EventEndpoint* window) {
    auto event = text_argument(args, "event");
    if (!event) {
        return std::unexpected(event.error());
    }
    const auto payload = args.contains("payload") ? args["payload"] : utils::Json();
    if (command == "emit") {
        hub.emit(*event, payload);
        return utils::Json();
    }
    if (command == "emit_to") {
        auto target = text_argument(args, "target");
        if (!target) {
            return std::unexpected(target.error());
        }
        hub.emit_to(*target, *event, payload);
        return utils::Json();
    }
    // Every window's socket hears every broadcast; listening tells the hub which requests the
    // window takes, and hands it those kept for it.
    if (command == "listen" || command == "unlisten") {
        if (window != nullptr) {
            if (command == "listen")
                hub.listen(window, *event);
            else
                hub.unlisten(window, *event);
        }
        return utils::Json();
    }
    return std::unexpected(fmt::format("Command plugin:event|{} is not available in this shell", command));
}

}  // namespace

std::expected<utils::Json, std::string> call_shell_plugin(std::string_view label, std::string_view command,
                                                          const utils::Json& args,
                                                          ShellPluginContext& context) {
    if (!capability_allows(label, command)) {
        return std::unexpected(fmt::format("{} not allowed for window '{}'", command, label));
    }
    const auto rest = command.substr(std::string_view("plugin:").size());
    const auto bar = rest.find('|');
    const auto area = rest.substr(0, bar);
    const auto name = rest.substr(bar + 1);
    if (area == "store" && context.preferences != nullptr) {
        return call_store(name, args, *context.preferences);
    }
    if (area == "event") {
        return call_event(name, args, context.hub, context.window);
    }
    if (area == "deep-link" && name == "get_current" && context.deep_links != nullptr) {
        return context.deep_links->current();
    }
    return std::unexpected(fmt::format("Command {} is not available in this shell", command));
}

}  // namespace kestrow::host::interface
