#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::core {

// The local process that owns the client end of a connection: one row of the process lookup's
// connection table (texts as the tool printed them) plus the path of a small icon.
struct ProcessInfo {
    std::string command;
    std::uint32_t pid{0};
    std::string user;
    std::string fd;
    std::string type;
    std::string device;
    std::string size_off;
    std::string node;
    std::string name;
    std::optional<std::string> icon_path;

    bool operator==(const ProcessInfo&) const = default;
};

// Keys in field order; "icon_path" null when absent. Reading needs the first nine keys.
constexpr auto json_record(std::type_identity<ProcessInfo>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct ProcessInfo",
                                 required_field("command", &ProcessInfo::command),
                                 required_field("pid", &ProcessInfo::pid),
                                 required_field("user", &ProcessInfo::user),
                                 required_field("fd", &ProcessInfo::fd),
                                 required_field("type", &ProcessInfo::type),
                                 required_field("device", &ProcessInfo::device),
                                 required_field("size_off", &ProcessInfo::size_off),
                                 required_field("node", &ProcessInfo::node),
                                 required_field("name", &ProcessInfo::name),
                                 utils::optional_field("icon_path", &ProcessInfo::icon_path)};
}

}  // namespace kestrow::core
