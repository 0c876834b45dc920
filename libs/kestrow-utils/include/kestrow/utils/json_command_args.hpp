#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kestrow/utils/json_codec.hpp"

// Command arguments: every command gets one JSON object of arguments keyed by lower camel case names.
namespace kestrow::utils {

// "command {command} missing required key {key}"
std::string missing_command_key_message(std::string_view command, std::string_view key);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_command_args_message(std::string_view key, std::string_view command,
                                         std::string_view reason);

// The member `key` of the arguments, or nullptr when it is missing (or the arguments are no object).
const Json* find_command_arg(const Json& args, std::string_view key);

// Reads a required argument. A missing key or an unreadable value gives the invalid-args text.
template <class T>
std::expected<T, std::string> read_command_arg(const Json& args, std::string_view command,
                                               std::string_view key) {
    const Json* member = find_command_arg(args, key);
    if (member == nullptr) {
        return std::unexpected(
            invalid_command_args_message(key, command, missing_command_key_message(command, key)));
    }
    auto value = read_json<T>(*member);
    if (!value) {
        return std::unexpected(invalid_command_args_message(key, command, value.error().message));
    }
    return std::move(*value);
}

// Reads an optional argument: missing or null is none.
template <class T>
std::expected<std::optional<T>, std::string> read_optional_command_arg(const Json& args,
                                                                       std::string_view command,
                                                                       std::string_view key) {
    const Json* member = find_command_arg(args, key);
    if (member == nullptr || member->is_null()) {
        return std::optional<T>{};
    }
    auto value = read_json<T>(*member);
    if (!value) {
        return std::unexpected(invalid_command_args_message(key, command, value.error().message));
    }
    return std::optional<T>{std::move(*value)};
}

}  // namespace kestrow::utils
