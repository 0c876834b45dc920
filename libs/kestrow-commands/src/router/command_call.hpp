#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>

#include "kestrow/commands/command_registry.hpp"
#include "kestrow/commands/router_factory.hpp"
#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_command_args.hpp"

// What a command handler works with: one invocation's payload and window, the application, and the
// one answer it owes. Only command sources include this; it carries the JSON reader templates.
namespace kestrow::commands {

// Passes the one answer of an invocation to its responder. A call that ends without answering (its
// task destroyed with the runtime) still answers, so the interface never waits forever.
class AnswerOnce {
  public:
    AnswerOnce(std::string command, Responder responder);
    AnswerOnce(const AnswerOnce&) = delete;
    AnswerOnce& operator=(const AnswerOnce&) = delete;
    ~AnswerOnce();

    // Later calls are ignored.
    void operator()(CommandAnswer answer);

  private:
    std::string command_;
    Responder responder_;
    std::atomic<bool> answered_{false};
};

class CommandCall {
  public:
    CommandCall(const CommandDesc& desc, Invocation invocation, const RouterEnvironment& environment);

    const CommandDesc& desc() const { return desc_; }
    std::string_view command() const { return desc_.name; }
    const std::shared_ptr<AppHandle>& app() const { return environment_.app; }
    const boost::asio::any_io_executor& runtime() const { return environment_.runtime; }

    // The application state, or why there is none: the reason core initialisation gave, else the
    // "state not managed" text (never wrapped).
    std::expected<std::shared_ptr<ProxyState>, std::string> state() const;

    // The payload member under `key`: nullptr when absent and not required; the wrapped bytes-payload
    // or missing-key text otherwise.
    std::expected<const utils::Json*, std::string> member(std::string_view key, bool required) const;

    // The reader's failure, wrapped with the key and the command name.
    std::string invalid_args(std::string_view key, std::string_view reason) const {
        return utils::invalid_command_args_message(key, command(), reason);
    }

    // A required JSON argument.
    template <class T>
    std::expected<T, std::string> arg(std::string_view key) const {
        auto found = member(key, true);
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        auto value = utils::read_json<T>(**found);
        if (!value) {
            return std::unexpected(invalid_args(key, value.error().message));
        }
        return std::move(*value);
    }

    // An optional JSON argument: absent or null is none.
    template <class T>
    std::expected<std::optional<T>, std::string> optional_arg(std::string_view key) const {
        auto found = member(key, false);
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        if (*found == nullptr || (*found)->is_null()) {
            return std::optional<T>{};
        }
        auto value = utils::read_json<T>(**found);
        if (!value) {
            return std::unexpected(invalid_args(key, value.error().message));
        }
        return std::optional<T>{std::move(*value)};
    }

    // The channel whose token is under `key`, bound to the invoking window.
    std::expected<std::shared_ptr<Channel>, std::string> channel(std::string_view key) const;
    // Only checks the token; binds nothing.
    std::expected<std::uint64_t, std::string> channel_id(std::string_view key) const;

    void answer(CommandAnswer answer) { answer_(std::move(answer)); }

  private:
    const CommandDesc& desc_;
    Payload payload_;
    std::shared_ptr<InvokingWindow> window_;
    RouterEnvironment environment_;
    AnswerOnce answer_;
};

// The value's JSON as a success, or "JSON error: {}" when writing it fails.
template <class T>
CommandAnswer json_answer(const T& value) {
    try {
        return CommandAnswer{std::in_place_index<0>, utils::to_json_value(value)};
    } catch (const std::exception& error) {
        return CommandAnswer{std::in_place_index<1>, fmt::format("JSON error: {}", error.what())};
    }
}

inline CommandAnswer json_text_answer(std::string text) {
    return CommandAnswer{std::in_place_index<2>, JsonText{std::move(text)}};
}

inline CommandAnswer byte_answer(std::vector<std::uint8_t> bytes) {
    return CommandAnswer{std::in_place_index<3>, ByteAnswer{std::move(bytes)}};
}

inline CommandAnswer null_answer() {
    return CommandAnswer{std::in_place_index<0>, utils::Json(nullptr)};
}

inline CommandAnswer error_answer(std::string text) {
    return CommandAnswer{std::in_place_index<1>, std::move(text)};
}

// A command body: reads its parameters through the call, runs, and returns its answer.
using AsyncCommandHandler = boost::asio::awaitable<CommandAnswer> (*)(CommandCall& call);
using InlineCommandHandler = CommandAnswer (*)(CommandCall& call);

struct CommandHandlerEntry {
    std::string_view name;
    AsyncCommandHandler async = nullptr;  // exactly one of the two is set
    InlineCommandHandler run_inline = nullptr;
};

// The bodies built so far, one table per area. A registry command missing from every table answers
// "<name>: not built yet" after its parameters were read.
std::span<const CommandHandlerEntry> proxy_command_handlers();
std::span<const CommandHandlerEntry> app_command_handlers();
std::span<const CommandHandlerEntry> event_command_handlers();
std::span<const CommandHandlerEntry> session_command_handlers();
std::span<const CommandHandlerEntry> session_stat_command_handlers();
std::span<const CommandHandlerEntry> session_export_command_handlers();
std::span<const CommandHandlerEntry> connection_command_handlers();
std::span<const CommandHandlerEntry> tool_command_handlers();
std::span<const CommandHandlerEntry> launch_command_handlers();
std::span<const CommandHandlerEntry> system_proxy_command_handlers();
std::span<const CommandHandlerEntry> config_command_handlers();
std::span<const CommandHandlerEntry> certificate_command_handlers();
std::span<const CommandHandlerEntry> forward_rule_command_handlers();
std::span<const CommandHandlerEntry> bypass_command_handlers();
// Every table above; a new area's table is added here once.
std::vector<std::span<const CommandHandlerEntry>> command_handler_tables();

// Reads every parameter as the registry describes it (named types only for presence), then answers
// "<name>: not built yet".
CommandAnswer run_unbuilt_command(CommandCall& call);

// "<name>: not built yet"
std::string not_built_message(std::string_view command);

}  // namespace kestrow::commands
