#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/utils/command_runner.hpp"

// The macOS layer of the system proxy: every call of the `networksetup` tool, and the plain text
// handling of its output. Only the two run functions touch the system, through the runner.
namespace kestrow::platform::macos {

// The first enabled proxy setting found over all services.
struct ProxySetting {
    bool enabled{false};
    std::string host;
    std::uint16_t port{0};
};

// Runs the tool (argv, no shell); an unsuccessful exit gives
// "networksetup [\"arg\", ...] failed: <trimmed stderr>".
std::expected<void, std::string> run_networksetup(utils::CommandRunner& runner,
                                                  const std::vector<std::string>& arguments);
// The same, giving the whole standard output (untrimmed).
std::expected<std::string, std::string> run_networksetup_output(utils::CommandRunner& runner,
                                                                const std::vector<std::string>& arguments);

// Every service name in the tool's order; the header line dropped, the disabled mark "*" removed.
std::expected<std::vector<std::string>, std::string> list_network_services(utils::CommandRunner& runner);

// Switches web, secure-web and SOCKS proxies of every service on (pointing at host:port, automatic
// configuration off) or off. A failing service does not stop the others; the failures are reported
// together.
std::expected<void, std::string> set_proxy_for_all_services(utils::CommandRunner& runner, bool enable,
                                                            std::string_view host, std::uint16_t port);

// The first enabled setting, services in list order and web, secure web, SOCKS within each.
std::expected<ProxySetting, std::string> get_proxy_status_for_all_services(utils::CommandRunner& runner);

// The rest of the line after the first occurrence of `key`, trimmed; empty when absent.
std::string parse(std::string_view output, std::string_view key);

}  // namespace kestrow::platform::macos
