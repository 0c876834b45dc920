#include "kestrow/platform/system_proxy/system_proxy_controller.hpp"

#include <fmt/format.h>

#include <chrono>

#include <sys/utsname.h>

#include "kestrow/platform/system_proxy/desktop_proxy.hpp"
#include "kestrow/platform/system_proxy/networksetup.hpp"
#include "kestrow/utils/parse_int.hpp"

namespace kestrow::platform {

std::expected<std::pair<std::string, std::uint16_t>, std::string> SystemProxyController::expected_host_port()
    const {
    const auto colon = expected_address_.find(':');
    if (colon == std::string::npos || expected_address_.find(':', colon + 1) != std::string::npos) {
        return std::unexpected("Invalid proxy address format (expected host:port): " + expected_address_);
    }
    auto port = utils::parse_integer<std::uint16_t>(std::string_view(expected_address_).substr(colon + 1));
    if (!port) {
        return std::unexpected("Invalid proxy port in proxy address: " + expected_address_);
    }
    return std::pair{expected_address_.substr(0, colon), *port};
}

std::expected<void, std::string> SystemProxyController::enable() const {
    auto address = expected_host_port();
    if (!address)
        return std::unexpected(address.error());
    const auto began = std::chrono::steady_clock::now();
    if (auto set = macos::set_proxy_for_all_services(*runner_, true, address->first, address->second); !set) {
        return std::unexpected(set.error());
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
            .count();
    fmt::print("macos::set_proxy_for_all_services took {} ms\n", took);
    return {};
}

std::expected<void, std::string> SystemProxyController::disable() const {
    auto address = expected_host_port();
    if (!address)
        return std::unexpected(address.error());
    return macos::set_proxy_for_all_services(*runner_, false, address->first, address->second);
}

std::expected<SystemProxyStatus, std::string> SystemProxyController::status() const {
    auto setting = macos::get_proxy_status_for_all_services(*runner_);
    if (!setting)
        return std::unexpected(setting.error());
    SystemProxyStatus status;
    status.enabled = setting->enabled;
    if (setting->enabled && !setting->host.empty() && setting->port != 0) {
        status.host = setting->host;
        status.port = setting->port;
        status.proxy_address = fmt::format("{}:{}", setting->host, setting->port);
        // Only the ports are compared: the system may name this proxy by any of its addresses.
        const auto expected = expected_host_port();
        status.is_self_proxy = expected && expected->second == setting->port;
    }
    return status;
}

namespace {

bool system_is_macos() {
    struct utsname name {};
    return ::uname(&name) == 0 && std::string_view(name.sysname) == "Darwin";
}

}  // namespace

std::expected<void, std::string> enable_this_system_proxy(const std::string& expected_address) {
    if (system_is_macos())
        return SystemProxyController(expected_address).enable();
    return desktop::DesktopProxyController(expected_address).enable();
}

std::expected<void, std::string> disable_this_system_proxy(const std::string& expected_address) {
    if (system_is_macos())
        return SystemProxyController(expected_address).disable();
    return desktop::DesktopProxyController(expected_address).disable();
}

std::expected<SystemProxyStatus, std::string> this_system_proxy_status(const std::string& expected_address) {
    if (system_is_macos())
        return SystemProxyController(expected_address).status();
    return desktop::DesktopProxyController(expected_address).status();
}

}  // namespace kestrow::platform
