#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrow/utils/json_codec.hpp"

// The machine's network addresses as the system's tools list them. Blocking (runs `ip` or
// `ifconfig`): call from a blocking pool.
namespace kestrow::commands::outgoing {

struct NetworkInterfaceEntry {
    std::string name;
    std::string ip;
    bool is_ipv6 = false;
    bool is_loopback = false;
    bool is_link_local = false;
};

std::vector<NetworkInterfaceEntry> parse_ip_addr_output(std::string_view output);
std::vector<NetworkInterfaceEntry> parse_ifconfig_output(std::string_view output);

std::vector<NetworkInterfaceEntry> list_network_interfaces();

// The `NetworkInterface` list and `NetworkInfo` record in their JSON form.
utils::Json network_interfaces_json(const std::vector<NetworkInterfaceEntry>& entries);
utils::Json network_info_json(const std::vector<NetworkInterfaceEntry>& entries);

// The primary LAN IPv4 address, or "127.0.0.1".
std::string lan_ip_of(const std::vector<NetworkInterfaceEntry>& entries);
std::string get_lan_ip();

}  // namespace kestrow::commands::outgoing
