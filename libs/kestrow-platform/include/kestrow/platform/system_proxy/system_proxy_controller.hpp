#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "kestrow/platform/system_proxy/system_proxy_status.hpp"
#include "kestrow/utils/command_runner.hpp"

namespace kestrow::platform {

// Points the system proxy of every network service at this proxy and back, and reads it. Built per
// operation around the expected address "host:port"; keeps no other state. Every operation blocks
// while the tool runs: call it on the blocking pool.
class SystemProxyController {
  public:
    explicit SystemProxyController(
        std::string expected_address,
        std::shared_ptr<utils::CommandRunner> runner = utils::default_command_runner())
        : expected_address_(std::move(expected_address)), runner_(std::move(runner)) {}

    // Host and port of the expected address (exactly one colon, a decimal port).
    std::expected<std::pair<std::string, std::uint16_t>, std::string> expected_host_port() const;
    std::expected<void, std::string> enable() const;
    std::expected<void, std::string> disable() const;
    std::expected<SystemProxyStatus, std::string> status() const;

  private:
    std::string expected_address_;
    std::shared_ptr<utils::CommandRunner> runner_;
};

// The system proxy of the machine this runs on, for the expected address "host:port": every network
// service through `networksetup` on macOS, the desktop's setting through `gsettings` elsewhere.
// Each blocks while the tools run.
std::expected<void, std::string> enable_this_system_proxy(const std::string& expected_address);
std::expected<void, std::string> disable_this_system_proxy(const std::string& expected_address);
std::expected<SystemProxyStatus, std::string> this_system_proxy_status(const std::string& expected_address);

}  // namespace kestrow::platform
