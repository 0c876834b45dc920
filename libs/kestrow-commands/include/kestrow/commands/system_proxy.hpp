#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "kestrow/platform/system_proxy/system_proxy_status.hpp"

namespace kestrow::commands {

struct ProxyState;

// The operating system's proxy settings, pointed at an address "host:port". Every operation blocks
// while the system tools run: the services below call it on the blocking pool. The application uses
// the platform controller; tests put a fake into the state.
class SystemProxyControl {
  public:
    virtual ~SystemProxyControl() = default;
    virtual std::expected<void, std::string> enable(const std::string& address) = 0;
    virtual std::expected<void, std::string> disable(const std::string& address) = 0;
    virtual std::expected<platform::SystemProxyStatus, std::string> status(const std::string& address) = 0;
};

// The platform controller over the system's tools.
std::shared_ptr<SystemProxyControl> platform_system_proxy_control();

// This proxy's address as the system proxy should name it: the configured host and port, a host of
// exactly "localhost" or "0.0.0.0" given as "127.0.0.1". The manager's lock is held only for the copy.
boost::asio::awaitable<std::pair<std::string, std::uint16_t>> self_proxy_address(const ProxyState& state);

// Reads the system proxy and fills what the system gave none of with this proxy's own host, port and
// address.
boost::asio::awaitable<std::expected<platform::SystemProxyStatus, std::string>>
read_system_proxy_status_from_state(const ProxyState& state);

// Points the system proxy at this proxy (a given host or port replaces the configured one), then
// publishes the status read afterwards.
boost::asio::awaitable<std::expected<void, std::string>> enable_system_proxy_impl(
    const ProxyState& state, std::optional<std::string> host, std::optional<std::uint16_t> port);

// Switches the system proxy off on every service, then publishes the status read afterwards.
boost::asio::awaitable<std::expected<void, std::string>> disable_system_proxy_impl(const ProxyState& state);

}  // namespace kestrow::commands
