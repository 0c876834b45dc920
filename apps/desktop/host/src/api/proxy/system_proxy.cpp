#include "api/proxy/system_proxy.hpp"

#include <fmt/format.h>

#include <chrono>

#include "kestrow/platform/system_proxy/system_proxy_controller.hpp"
#include "kestrow/utils/blocking.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::host {
namespace {

// The tool normally answers at once; this only keeps a hung child from holding a caller forever.
constexpr auto kSystemProxyLimit = std::chrono::seconds(120);

std::string join_error(const utils::BlockingError& error) {
    return "Failed to join system proxy task: " + error.message;
}

}  // namespace

boost::asio::awaitable<std::pair<std::string, std::uint16_t>> self_proxy_address(const ProxyState& state) {
    core::ProxyConfig config;
    {
        auto guard = co_await state.proxy_manager->mutex.lock();
        config = co_await state.proxy_manager->manager->get_config();
    }
    std::string host = config.host;
    if (host == "localhost" || host == "0.0.0.0") {
        host = "127.0.0.1";
    }
    co_return std::pair{std::move(host), config.port};
}

boost::asio::awaitable<std::expected<platform::SystemProxyStatus, std::string>>
read_system_proxy_status_from_state(const ProxyState& state) {
    auto [host, port] = co_await self_proxy_address(state);
    const auto address = fmt::format("{}:{}", host, port);
    auto work = [address] { return platform::SystemProxyController(address).status(); };
    auto read = co_await utils::run_blocking(std::move(work), kSystemProxyLimit);
    if (!read) {
        co_return std::unexpected(join_error(read.error()));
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

boost::asio::awaitable<std::expected<void, std::string>> disable_system_proxy_impl(const ProxyState& state) {
    auto [host, port] = co_await self_proxy_address(state);
    const auto address = fmt::format("{}:{}", host, port);
    auto work = [address] { return platform::SystemProxyController(address).disable(); };
    auto switched = co_await utils::run_blocking(std::move(work), kSystemProxyLimit);
    if (!switched) {
        co_return std::unexpected(join_error(switched.error()));
    }
    if (!*switched) {
        co_return std::unexpected("Failed to disable system proxy: " + switched->error());
    }
    auto status = co_await read_system_proxy_status_from_state(state);
    if (!status) {
        utils::logger()->warn("System proxy disabled but failed to broadcast latest status: {}",
                              status.error());
    } else {
        auto sender = state.system_proxy_sender;
        sender.send(std::move(*status));
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace kestrow::host
