#include "kestrow/utils/json_command_args.hpp"

#include <fmt/format.h>

namespace kestrow::utils {

std::string missing_command_key_message(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_command_args_message(std::string_view key, std::string_view command,
                                         std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

const Json* find_command_arg(const Json& args, std::string_view key) {
    if (!args.is_object()) {
        return nullptr;
    }
    const auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

}  // namespace kestrow::utils
