#include "interface/bridge_connection.hpp"

#include <fmt/format.h>

#include <span>
#include <string>
#include <vector>

#include "interface/shell_plugins.hpp"
#include "kestrow/commands/invocation.hpp"
#include "kestrow/utils/json_writer.hpp"

namespace kestrow::host::interface {
namespace {

// A streaming channel of one window's socket.
class BridgeChannel final : public commands::Channel {
  public:
    BridgeChannel(std::weak_ptr<BridgeConnection> connection, std::uint64_t id)
        : connection_(std::move(connection)), id_(id) {}

    bool send(utils::Json value) override {
        const auto connection = connection_.lock();
        if (!connection || !connection->is_open()) {
            return false;
        }
        utils::Json message = utils::Json::object();
        message["chan"] = id_;
        message["value"] = std::move(value);
        connection->deliver(utils::dump_compact(message));
        return true;
    }

    // The message is put together around the text as it is: the same bytes as `send` would write
    // for the value, without building or encoding it again for this window.
    bool send_json_text(std::string_view json_text) override {
        return send_json_texts(std::span(&json_text, 1));
    }

    bool send_json_texts(std::span<const std::string_view> json_texts) override {
        const auto connection = connection_.lock();
        if (!connection || !connection->is_open()) {
            return false;
        }
        std::vector<std::string> messages;
        messages.reserve(json_texts.size());
        const std::string head = R"({"chan":)" + std::to_string(id_) + R"(,"value":)";
        for (const auto json_text : json_texts) {
            std::string message;
            message.reserve(head.size() + json_text.size() + 1);
            message += head;
            message += json_text;
            message += '}';
            messages.push_back(std::move(message));
        }
        connection->deliver_stream(id_, std::move(messages));
        return true;
    }

    bool send_gap(std::uint64_t lost) override {
        const auto connection = connection_.lock();
        if (!connection || !connection->is_open()) {
            return false;
        }
        connection->deliver_stream_gap(id_, lost);
        return true;
    }

    bool is_open() const override {
        const auto connection = connection_.lock();
        return connection && connection->is_open();
    }

    bool drops_values() const override {
        const auto connection = connection_.lock();
        return connection && connection->stream_dropping(id_);
    }

  private:
    std::weak_ptr<BridgeConnection> connection_;
    std::uint64_t id_;
};

class BridgeWindow final : public commands::InvokingWindow {
  public:
    BridgeWindow(std::string label, std::weak_ptr<BridgeConnection> connection)
        : label_(std::move(label)), connection_(std::move(connection)) {}

    std::string label() const override { return label_; }
    std::shared_ptr<commands::Channel> bind_channel(std::uint64_t id) override {
        return std::make_shared<BridgeChannel>(connection_, id);
    }

  private:
    std::string label_;
    std::weak_ptr<BridgeConnection> connection_;
};

std::string answer_message(const utils::Json& id, commands::CommandAnswer answer) {
    if (auto* bytes = std::get_if<commands::ByteAnswer>(&answer)) {
        // The socket speaks JSON: the bytes go as their list of values (the page fetches large
        // bodies over HTTP, where they travel as they are).
        std::string text;
        utils::JsonTextWriter(text).byte_values(bytes->bytes);
        answer = commands::JsonText{std::move(text)};
    }
    if (auto* written = std::get_if<commands::JsonText>(&answer)) {
        // The text of {"id":…,"ok":…} without reading the answer back into a value.
        std::string message = R"({"id":)";
        utils::append_compact(message, id);
        message += R"(,"ok":)";
        message += written->text;
        message += '}';
        return message;
    }
    utils::Json message = utils::Json::object();
    message["id"] = id;
    if (auto* value = std::get_if<utils::Json>(&answer)) {
        message["ok"] = std::move(*value);
    } else {
        message["err"] = std::move(std::get<std::string>(answer));
    }
    return utils::dump_compact(message);
}

}  // namespace

BridgeConnection::BridgeConnection(std::string label, std::shared_ptr<BridgeServices> services, Outbox outbox,
                                   StreamDropping stream_dropping)
    : label_(std::move(label)),
      services_(std::move(services)),
      outbox_(std::move(outbox)),
      stream_dropping_(std::move(stream_dropping)) {}

BridgeConnection::~BridgeConnection() {
    services_->hub->remove(this);
}

void BridgeConnection::open() {
    services_->hub->add(shared_from_this());
}

void BridgeConnection::close() {
    open_.store(false);
    services_->hub->remove(this);
}

void BridgeConnection::deliver(std::string text) {
    if (open_.load()) {
        std::vector<std::string> texts;
        texts.push_back(std::move(text));
        outbox_(std::move(texts), std::nullopt, 0);
    }
}

void BridgeConnection::deliver_stream(std::uint64_t channel, std::vector<std::string> texts) {
    if (open_.load() && !texts.empty()) {
        outbox_(std::move(texts), channel, 0);
    }
}

void BridgeConnection::deliver_stream_gap(std::uint64_t channel, std::uint64_t lost) {
    if (open_.load() && lost > 0) {
        outbox_({}, channel, lost);
    }
}

void BridgeConnection::on_message(std::string_view text) {
    auto message = utils::Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        deliver(answer_message(utils::Json(), std::string("Invalid bridge message: not a JSON object")));
        return;
    }
    auto id = message.contains("id") ? message["id"] : utils::Json();
    if (!message.contains("cmd") || !message["cmd"].is_string()) {
        deliver(answer_message(id, std::string("Invalid bridge message: `cmd` must be a text")));
        return;
    }
    auto args = message.contains("args") ? std::move(message["args"]) : utils::Json::object();
    invoke(std::move(id), message["cmd"].get<std::string>(), std::move(args));
}

void BridgeConnection::invoke(utils::Json id, std::string command, utils::Json args) {
    if (command.starts_with("plugin:")) {
        ShellPluginContext context{*services_->hub, services_->preferences.get(), services_->deep_links.get(),
                                   this};
        auto result = call_shell_plugin(label_, command, args, context);
        deliver(answer_message(id, result ? commands::CommandAnswer(std::move(*result))
                                          : commands::CommandAnswer(std::move(result.error()))));
        return;
    }
    // The answer goes out once, whoever calls the responder and however often.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<BridgeConnection> weak = weak_from_this();
    commands::Invocation invocation{command, commands::Payload(std::move(args)),
                                    std::make_shared<BridgeWindow>(label_, weak),
                                    [weak, id, answered](commands::CommandAnswer answer) {
                                        if (answered->exchange(true)) {
                                            return;
                                        }
                                        if (const auto connection = weak.lock()) {
                                            connection->deliver(answer_message(id, std::move(answer)));
                                        }
                                    }};
    if (!services_->router || !services_->router->dispatch(invocation)) {
        invocation.respond(commands::command_not_found_message(command));
    }
}

}  // namespace kestrow::host::interface
