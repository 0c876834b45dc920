#include "kestrow/commands/system_proxy.hpp"

#include <fmt/format.h>

#include <chrono>

#include "kestrow/commands/proxy_state.hpp"
#include "kestrow/platform/system_proxy/system_proxy_controller.hpp"
#include "kestrow/utils/blocking.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::commands {

namespace {

namespace asio = boost::asio;

// The tools normally answer at once; this only keeps a hung child from holding a caller forever.
constexpr auto kSystemProxyToolLimit = std::chrono::seconds(120);

class PlatformSystemProxyControl final : public SystemProxyControl {
  public:
    std::expected<void, std::string> enable(const std::string& address) override {
        return platform::enable_this_system_proxy(address);
    }
    std::expected<void, std::string> disable(const std::string& address) override {
        return platform::disable_this_system_proxy(address);
    }
    std::expected<platform::SystemProxyStatus, std::string> status(const std::string& address) override {
        return platform::this_system_proxy_status(address);
    }
};

std::shared_ptr<SystemProxyControl> system_proxy_control_of(const ProxyState& state) {
    return state.system_proxy ? state.system_proxy : platform_system_proxy_control();
}

std::string join_failure_text(const utils::BlockingError& error) {
    return "Failed to join system proxy task: " + error.message;
}

std::string loopback_for_wildcard(std::string host) {
    if (host == "localhost" || host == "0.0.0.0") {
        return "127.0.0.1";
    }
    return host;
}

// Reads the status after a successful switch and publishes it; a failed read is only logged.
asio::awaitable<void> publish_system_proxy_status(const ProxyState& state, std::string_view switched) {
    auto status = co_await read_system_proxy_status_from_state(state);
    if (!status) {
        utils::logger()->warn("System proxy {} but failed to broadcast latest status: {}", switched,
                              status.error());
        co_return;
    }
    auto sender = state.system_proxy_sender;
    sender.send(std::move(*status));
}

}  // namespace

std::shared_ptr<SystemProxyControl> platform_system_proxy_control() {
    static const auto control = std::make_shared<PlatformSystemProxyControl>();
    return control;
}

asio::awaitable<std::pair<std::string, std::uint16_t>> self_proxy_address(const ProxyState& state) {
    core::ProxyConfig config;
    {
        auto guard = co_await state.proxy_manager->mutex.lock();
        config = co_await state.proxy_manager->manager->get_config();
    }
    co_return std::pair{loopback_for_wildcard(std::move(config.host)), config.port};
}

asio::awaitable<std::expected<platform::SystemProxyStatus, std::string>> read_system_proxy_status_from_state(
    const ProxyState& state) {
    auto [host, port] = co_await self_proxy_address(state);
    const auto address = fmt::format("{}:{}", host, port);
    auto work = [control = system_proxy_control_of(state), address] { return control->status(address); };
    auto read = co_await utils::run_blocking(std::move(work), kSystemProxyToolLimit);
    if (!read) {
        co_return std::unexpected(join_failure_text(read.error()));
    }
    if (!*read) {
        co_return std::unexpected("Failed to get system proxy status: " + read->error());
    }
    auto status = std::move(**read);
    if (!status.host)
        status.host = host;
    if (!status.port)
        status.port = port;
    if (!status.proxy_address)
        status.proxy_address = address;
    co_return status;
}

asio::awaitable<std::expected<void, std::string>> enable_system_proxy_impl(
    const ProxyState& state, std::optional<std::string> host, std::optional<std::uint16_t> port) {
    auto [own_host, own_port] = co_await self_proxy_address(state);
    const auto address = fmt::format("{}:{}", host ? loopback_for_wildcard(std::move(*host)) : own_host,
                                     port.value_or(own_port));
    // No service can be pointed at port 0.
    if (port.value_or(own_port) == 0) {
        co_return std::unexpected("Failed to enable system proxy: Invalid proxy port in proxy address: " +
                                  address);
    }
    auto work = [control = system_proxy_control_of(state), address] { return control->enable(address); };
    auto switched = co_await utils::run_blocking(std::move(work), kSystemProxyToolLimit);
    if (!switched) {
        co_return std::unexpected(join_failure_text(switched.error()));
    }
    if (!*switched) {
        co_return std::unexpected("Failed to enable system proxy: " + switched->error());
    }
    co_await publish_system_proxy_status(state, "enabled");
    co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> disable_system_proxy_impl(const ProxyState& state) {
    auto [host, port] = co_await self_proxy_address(state);
    const auto address = fmt::format("{}:{}", host, port);
    auto work = [control = system_proxy_control_of(state), address] { return control->disable(address); };
    auto switched = co_await utils::run_blocking(std::move(work), kSystemProxyToolLimit);
    if (!switched) {
        co_return std::unexpected(join_failure_text(switched.error()));
    }
    if (!*switched) {
        co_return std::unexpected("Failed to disable system proxy: " + switched->error());
    }
    co_await publish_system_proxy_status(state, "disabled");
    co_return std::expected<void, std::string>{};
}

}  // namespace kestrow::commands
