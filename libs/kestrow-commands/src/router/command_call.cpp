#include "router/command_call.hpp"

#include <charconv>

namespace kestrow::commands {

namespace {
constexpr std::string_view kRouterChannelTokenPrefix = "__CHANNEL__:";
}  // namespace

AnswerOnce::AnswerOnce(std::string command, Responder responder)
    : command_(std::move(command)), responder_(std::move(responder)) {}

AnswerOnce::~AnswerOnce() {
    if (!answered_.load()) {
        (*this)(error_answer(fmt::format("{}: the command ended without an answer", command_)));
    }
}

void AnswerOnce::operator()(CommandAnswer answer) {
    if (answered_.exchange(true)) {
        return;
    }
    if (responder_) {
        auto responder = std::move(responder_);
        responder(std::move(answer));
    }
}

CommandCall::CommandCall(const CommandDesc& desc, Invocation invocation, const RouterEnvironment& environment)
    : desc_(desc),
      payload_(std::move(invocation.payload)),
      window_(std::move(invocation.window)),
      environment_(environment),
      answer_(std::string(desc.name), std::move(invocation.respond)) {}

std::expected<std::shared_ptr<ProxyState>, std::string> CommandCall::state() const {
    if (!environment_.state && environment_.state_failure) {
        return std::unexpected(
            fmt::format("Kestrow could not start its core: {}", *environment_.state_failure));
    }
    if (!environment_.state) {
        return std::unexpected(
            fmt::format("state not managed for field `state` on command `{}`. You must call `.manage()` "
                        "before using this "
                        "command",
                        command()));
    }
    return environment_.state;
}

std::expected<const utils::Json*, std::string> CommandCall::member(std::string_view key,
                                                                   bool required) const {
    if (std::holds_alternative<RawPayload>(payload_)) {
        return std::unexpected(invalid_args(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                             command(), key)));
    }
    const utils::Json* found = utils::find_command_arg(std::get<utils::Json>(payload_), key);
    if (found == nullptr && required) {
        return std::unexpected(invalid_args(key, utils::missing_command_key_message(command(), key)));
    }
    return found;
}

std::expected<std::uint64_t, std::string> CommandCall::channel_id(std::string_view key) const {
    auto token = arg<std::string>(key);
    if (!token) {
        return std::unexpected(std::move(token.error()));
    }
    const std::string_view text = *token;
    std::uint64_t id = 0;
    if (text.starts_with(kRouterChannelTokenPrefix)) {
        const auto digits = text.substr(kRouterChannelTokenPrefix.size());
        const auto* end = digits.data() + digits.size();
        const auto [stop, error] = std::from_chars(digits.data(), end, id);
        if (!digits.empty() && error == std::errc{} && stop == end) {
            return id;
        }
    }
    return std::unexpected(fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format",
                                       text, kRouterChannelTokenPrefix));
}

std::expected<std::shared_ptr<Channel>, std::string> CommandCall::channel(std::string_view key) const {
    auto id = channel_id(key);
    if (!id) {
        return std::unexpected(std::move(id.error()));
    }
    if (!window_) {
        return std::unexpected(fmt::format("command {} has no window to stream to", command()));
    }
    auto bound = window_->bind_channel(*id);
    if (!bound) {
        return std::unexpected(fmt::format("command {} could not open channel {}", command(), *id));
    }
    return bound;
}

std::string not_built_message(std::string_view command) {
    return fmt::format("{}: not built yet", command);
}

}  // namespace kestrow::commands
