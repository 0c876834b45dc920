#include "kestrow/commands/event_relays.hpp"

#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::commands {

namespace {

// "channel closed": what a refused send reports; the window behind the channel has gone.
constexpr std::string_view kChannelClosedText = "channel closed";

utils::Json relay_value_json(const core::breakpoint::BreakpointEvent& event) {
    return utils::to_json_value(event);
}
utils::Json relay_value_json(const platform::SystemProxyStatus& status) {
    return platform::to_json(status);
}

}  // namespace

boost::asio::awaitable<void> relay_session_events(core::SessionEventSender::Receiver receiver,
                                                  std::shared_ptr<Channel> channel) {
    while (channel->is_open()) {
        auto next = co_await receiver.recv();
        if (next) {
            // A window that is behind would drop the event: it is counted lost, not encoded.
            if (channel->drops_values()) {
                if (!channel->send_gap(1)) {
                    break;
                }
                continue;
            }
            // Encoded once for every subscriber, by whichever relay comes first.
            if (!channel->send_json_text((*next)->json_text())) {
                utils::logger()->error("Failed to send event to frontend: {}", kChannelClosedText);
                break;
            }
        } else if (next.error().kind == utils::BroadcastRecvError::Kind::Lagged) {
            utils::logger()->warn("Event receiver lagged by {} messages", next.error().missed);
            // The window holds a picture with holes in it unless it is told to read storage again.
            if (!channel->send_gap(next.error().missed)) {
                break;
            }
        } else {
            utils::logger()->info("Event broadcast channel closed");
            break;
        }
    }
    utils::logger()->info("Session events subscription ended");
}

boost::asio::awaitable<void> relay_system_proxy_events(
    utils::Broadcast<platform::SystemProxyStatus>::Receiver receiver, std::shared_ptr<Channel> channel) {
    while (channel->is_open()) {
        auto next = co_await receiver.recv();
        if (next) {
            if (!channel->send(relay_value_json(**next))) {
                utils::logger()->warn("Failed to send system proxy status to frontend: {}",
                                      kChannelClosedText);
                break;
            }
        } else if (next.error().kind != utils::BroadcastRecvError::Kind::Lagged) {
            break;
        }
    }
    utils::logger()->info("System proxy events subscription ended");
}

boost::asio::awaitable<void> relay_breakpoint_events(
    utils::Broadcast<core::breakpoint::BreakpointEvent>::Receiver receiver,
    std::shared_ptr<Channel> channel) {
    while (channel->is_open()) {
        auto next = co_await receiver.recv();
        if (next) {
            utils::logger()->info("Breakpoint event received: {}", core::breakpoint::diagnostic_text(**next));
            if (!channel->send(relay_value_json(**next))) {
                utils::logger()->warn("Failed to send breakpoint event: {}", kChannelClosedText);
                break;
            }
        } else if (next.error().kind != utils::BroadcastRecvError::Kind::Lagged) {
            break;
        }
    }
}

}  // namespace kestrow::commands
