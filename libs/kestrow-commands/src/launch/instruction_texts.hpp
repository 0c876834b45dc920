#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launch/launch_support.hpp"

// The ready-made instruction texts (for the user to copy) of the instruction commands, with the
// proxy address filled in. Pure functions of their arguments.
namespace kestrow::commands::launch {

// Docker's own name for the host machine, as a container sees it.
inline constexpr std::string_view kContainerHostAlias = "host.docker.internal";

std::string electron_instructions(std::string_view proxy_server);
LaunchResult docker_instructions(std::uint16_t port);
std::string jvm_instructions(std::string_view proxy_host, std::uint16_t proxy_port);
LaunchResult mobile_instructions(std::string_view device_type, std::string_view lan_ip, std::uint16_t port);
LaunchResult manual_instructions(std::string_view lan_ip, std::uint16_t port);

}  // namespace kestrow::commands::launch
