#include "kestrow/commands/event_relays.hpp"

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::commands {

namespace {

// "channel closed": what a refused send reports; the window behind the channel has gone.
constexpr std::string_view kChannelClosedText = "channel closed";

// The least time between two turns of the session-event relay; what arrives meanwhile goes out in
// the next turn. Short beside what a window takes to draw the list.
constexpr std::chrono::milliseconds kRelayPause{5};

using SessionEventResult = std::expected<core::SessionEventSender::Value, utils::BroadcastRecvError>;

utils::Json relay_value_json(const core::breakpoint::BreakpointEvent& event) {
    return utils::to_json_value(event);
}
utils::Json relay_value_json(const platform::SystemProxyStatus& status) {
    return platform::to_json(status);
}

}  // namespace

boost::asio::awaitable<void> relay_session_events(core::SessionEventSender::Receiver receiver,
                                                  std::shared_ptr<Channel> channel) {
    // Values dropped since the last one sent, told to the window as one gap.
    std::uint64_t dropped = 0;
    // The values of this turn not yet handed over, in order; they go to the window together.
    std::vector<core::SessionEventSender::Value> turn;
    std::vector<std::string_view> texts;
    const auto hand_over = [&] {
        if (turn.empty()) {
            return true;
        }
        texts.clear();
        for (const auto& value : turn) {
            // Encoded once for every subscriber, by whichever relay comes first.
            texts.push_back(value->json_text());
        }
        // The texts are views into the values: the turn holds them until the window has its copy, as
        // the broadcast lets go of a value as soon as newer ones take its place.
        const bool sent = channel->send_json_texts(texts);
        texts.clear();
        turn.clear();
        if (!sent) {
            utils::logger()->error("Failed to send event to frontend: {}", kChannelClosedText);
            return false;
        }
        return true;
    };
    // The values before a gap reach the window before its marker.
    const auto tell_dropped = [&] {
        return dropped == 0 || (hand_over() && channel->send_gap(std::exchange(dropped, 0)));
    };
    // One value of the stream, or why there is none; false once the window has gone.
    const auto relay = [&](SessionEventResult next) {
        if (next) {
            // A window that is behind would drop the event: it is counted lost, not encoded.
            if (channel->drops_values()) {
                ++dropped;
                return true;
            }
            if (!tell_dropped()) {
                return false;
            }
            turn.push_back(std::move(*next));
            return true;
        }
        utils::logger()->warn("Event receiver lagged by {} messages", next.error().missed);
        // The window holds a picture with holes in it unless it is told to read storage again.
        dropped += next.error().missed;
        return tell_dropped();
    };
    using Kind = utils::BroadcastRecvError::Kind;
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
    while (channel->is_open()) {
        bool open = true;
        // One turn: the next value and everything sent meanwhile. Under load the relay wakes once per
        // pause, not once per event, and the proxy's threads do not wake it for each session they record.
        for (auto next = co_await receiver.recv(); open; next = receiver.try_recv()) {
            if (!next && next.error().kind == Kind::Empty) {
                break;
            }
            if (!next && next.error().kind == Kind::Closed) {
                utils::logger()->info("Event broadcast channel closed");
                open = false;
                break;
            }
            open = relay(std::move(next));
        }
        if (!hand_over() || !tell_dropped() || !open) {
            break;
        }
        pause.expires_after(kRelayPause);
        co_await pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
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
