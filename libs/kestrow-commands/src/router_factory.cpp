#include "kestrow/commands/router_factory.hpp"

#include <exception>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "router/command_call.hpp"

namespace kestrow::commands {

std::vector<std::span<const CommandHandlerEntry>> command_handler_tables() {
    return {
        proxy_command_handlers(),        app_command_handlers(),          event_command_handlers(),
        session_command_handlers(),      session_stat_command_handlers(), session_export_command_handlers(),
        connection_command_handlers(),   tool_command_handlers(),         launch_command_handlers(),
        system_proxy_command_handlers(), config_command_handlers(),       certificate_command_handlers(),
        forward_rule_command_handlers(), bypass_command_handlers()};
}

namespace {

namespace asio = boost::asio;

struct RoutedCommand {
    const CommandDesc* desc = nullptr;
    CommandHandlerEntry handler;
};

std::unordered_map<std::string_view, RoutedCommand> build_routing_table() {
    std::unordered_map<std::string_view, RoutedCommand> table;
    for (const auto handlers : command_handler_tables()) {
        for (const CommandHandlerEntry& entry : handlers) {
            if (const CommandDesc* desc = find_command_desc(entry.name)) {
                table.emplace(entry.name, RoutedCommand{desc, entry});
            }
        }
    }
    return table;
}

std::string command_failure_text(std::string_view command, std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& error) {
        return fmt::format("{} failed: {}", command, error.what());
    } catch (...) {
        return fmt::format("{} failed", command);
    }
}

asio::awaitable<void> run_command_task(AsyncCommandHandler handler, std::unique_ptr<CommandCall> call) {
    std::exception_ptr failure;
    try {
        call->answer(co_await handler(*call));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    call->answer(error_answer(command_failure_text(call->command(), failure)));
}

CommandAnswer run_inline_command(InlineCommandHandler handler, CommandCall& call) {
    try {
        return handler(call);
    } catch (...) {
        return error_answer(command_failure_text(call.command(), std::current_exception()));
    }
}

class TableCommandRouter final : public CommandRouter {
  public:
    explicit TableCommandRouter(RouterEnvironment environment)
        : environment_(std::move(environment)), table_(build_routing_table()) {}

    bool dispatch(Invocation& invocation) override {
        const auto found = table_.find(invocation.command);
        if (found == table_.end()) {
            return false;
        }
        const RoutedCommand& routed = found->second;
        auto call = std::make_unique<CommandCall>(*routed.desc, std::move(invocation), environment_);
        if (routed.handler.run_inline != nullptr) {
            call->answer(run_inline_command(routed.handler.run_inline, *call));
            return true;
        }
        const auto& executor = environment_.workers ? environment_.workers : environment_.runtime;
        asio::co_spawn(executor, run_command_task(routed.handler.async, std::move(call)), asio::detached);
        return true;
    }

  private:
    RouterEnvironment environment_;
    std::unordered_map<std::string_view, RoutedCommand> table_;
};

}  // namespace

std::unique_ptr<CommandRouter> make_command_router(RouterEnvironment environment) {
    return std::make_unique<TableCommandRouter>(std::move(environment));
}

}  // namespace kestrow::commands
