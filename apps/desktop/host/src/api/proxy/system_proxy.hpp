#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/proxy_state.hpp"
#include "kestrow/platform/system_proxy/system_proxy_status.hpp"

namespace kestrow::host {

// This proxy's address as the system proxy should name it: the configured host ("localhost" and
// "0.0.0.0" become "127.0.0.1") and port. The manager's lock is held only for the copy.
boost::asio::awaitable<std::pair<std::string, std::uint16_t>> self_proxy_address(const ProxyState& state);

// Reads the system proxy (on the blocking pool) and fills what the system gave none of with this
// proxy's own host, port and address.
boost::asio::awaitable<std::expected<platform::SystemProxyStatus, std::string>>
read_system_proxy_status_from_state(const ProxyState& state);

// Switches the system proxy off on every service, then publishes the status read afterwards.
boost::asio::awaitable<std::expected<void, std::string>> disable_system_proxy_impl(const ProxyState& state);

}  // namespace kestrow::host
