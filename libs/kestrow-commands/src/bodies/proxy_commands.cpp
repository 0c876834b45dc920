// Proxy lifecycle commands: start, stop, restart, pause and the running flag.
#include "kestrow/core/proxy_config.hpp"
#include "kestrow/utils/log.hpp"
#include "router/command_call.hpp"

namespace kestrow::commands {

namespace {

namespace asio = boost::asio;

// Every window learns that the proxy started, stopped or was paused, whoever asked for it (another
// window, the tray, a script through /ipc): a page that only tracked its own calls kept showing
// a proxy that was stopped elsewhere as running.
void announce_proxy_state(const CommandCall& call, const core::ProxyManager& manager) {
    if (call.app()) {
        call.app()->emit("proxy-state-changed",
                         utils::Json{{"running", manager.is_serving()}, {"paused", manager.is_paused()}});
    }
}

asio::awaitable<CommandAnswer> start_proxy_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto given = call.optional_arg<core::ProxyConfig>("config");
    if (!given) {
        co_return error_answer(std::move(given.error()));
    }
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    auto& manager = *locked->manager;
    utils::logger()->info("start_proxy command invoked");
    // The manager serves the configuration it holds, so a given one is put in place before the
    // start (its enabled flag only once the start succeeded); the configuration read after the
    // start, with the port that really serves, is the one stored as enabled.
    if (*given) {
        (*given)->enabled = (co_await manager.get_config()).enabled;
        if (auto updated = co_await manager.update_config(**given); !updated) {
            co_return error_answer(fmt::format("Failed to update config: {}", updated.error()));
        }
    }
    auto port = co_await manager.start();
    if (!port) {
        co_return error_answer(port.error().to_string());
    }
    auto serving = co_await manager.get_config();
    serving.enabled = true;
    if (auto updated = co_await manager.update_config(std::move(serving)); !updated) {
        co_return error_answer(fmt::format("Failed to update config: {}", updated.error()));
    }
    announce_proxy_state(call, manager);
    co_return json_answer(*port);
}

asio::awaitable<CommandAnswer> stop_proxy_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    utils::logger()->info("stop_proxy command invoked");
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    auto stopped = co_await locked->manager->stop();
    announce_proxy_state(call, *locked->manager);
    if (!stopped) {
        co_return error_answer(stopped.error().to_string());
    }
    co_return null_answer();
}

asio::awaitable<CommandAnswer> restart_proxy_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    utils::logger()->info("restart_proxy command invoked");
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    // A failed restart may leave the proxy stopped: the windows hear either way.
    auto restarted = co_await locked->manager->restart();
    announce_proxy_state(call, *locked->manager);
    if (!restarted) {
        co_return error_answer(restarted.error().to_string());
    }
    co_return null_answer();
}

asio::awaitable<CommandAnswer> set_proxy_paused_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto paused = call.arg<bool>("paused");
    if (!paused) {
        co_return error_answer(std::move(paused.error()));
    }
    utils::logger()->info("set_proxy_paused command invoked: {}", *paused);
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    locked->manager->set_paused(*paused);
    announce_proxy_state(call, *locked->manager);
    co_return json_answer(locked->manager->is_paused());
}

asio::awaitable<CommandAnswer> get_proxy_paused_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    utils::logger()->debug("get_proxy_paused command invoked");
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    co_return json_answer(locked->manager->is_paused());
}

asio::awaitable<CommandAnswer> get_proxy_running_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    utils::logger()->debug("get_proxy_running command invoked");
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    co_return json_answer(locked->manager->is_serving());
}

constexpr CommandHandlerEntry kProxyCommandHandlers[] = {
    {"start_proxy", &start_proxy_command},           {"stop_proxy", &stop_proxy_command},
    {"restart_proxy", &restart_proxy_command},       {"set_proxy_paused", &set_proxy_paused_command},
    {"get_proxy_paused", &get_proxy_paused_command}, {"get_proxy_running", &get_proxy_running_command},
};

}  // namespace

std::span<const CommandHandlerEntry> proxy_command_handlers() {
    return kProxyCommandHandlers;
}

}  // namespace kestrow::commands
