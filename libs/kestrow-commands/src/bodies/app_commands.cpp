// Application-level commands of the `commands` module: configuration, metrics, exit, tray.
#include "command_secrets.hpp"
#include "kestrow/core/proxy_config.hpp"
#include "kestrow/utils/log.hpp"
#include "router/command_call.hpp"

namespace kestrow::commands {

namespace {

namespace asio = boost::asio;

asio::awaitable<CommandAnswer> get_config_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    utils::logger()->debug("get_config command invoked");
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    auto config = co_await locked->manager->get_config();
    mask_downstream_password(config.downstream_proxy);
    co_return json_answer(config);
}

// The exit flag and the cleanup belong to the application's exit path, which the handle runs.
asio::awaitable<CommandAnswer> confirm_exit_command(CommandCall& call) {
    if (call.app()) {
        call.app()->exit(0);
    }
    co_return null_answer();
}

// The quit entries (window close control, menu, tray) come here: the interface is asked first.
asio::awaitable<CommandAnswer> request_exit_command(CommandCall& call) {
    if (call.app()) {
        call.app()->request_exit();
    }
    co_return null_answer();
}

constexpr CommandHandlerEntry kAppCommandHandlers[] = {
    {"get_config", &get_config_command},
    {"confirm_exit", &confirm_exit_command},
    {"request_exit", &request_exit_command},
};

}  // namespace

std::span<const CommandHandlerEntry> app_command_handlers() {
    return kAppCommandHandlers;
}

}  // namespace kestrow::commands
