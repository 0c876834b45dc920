#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "kestrow/commands/invocation.hpp"
#include "kestrow/commands/proxy_state.hpp"

// The relay tasks behind the subscription commands: each copies every value of its broadcast, in
// order, onto one interface channel. A relay that falls behind the broadcast loses the oldest values,
// tells the window so with a gap on the session-event channel, and goes on with the oldest one still
// held. It ends when a send fails (the window is gone), when the
// channel is found closed, or when the broadcast closes.
namespace kestrow::commands {

boost::asio::awaitable<void> relay_session_events(core::SessionEventSender::Receiver receiver,
                                                  std::shared_ptr<Channel> channel);

boost::asio::awaitable<void> relay_system_proxy_events(
    utils::Broadcast<platform::SystemProxyStatus>::Receiver receiver, std::shared_ptr<Channel> channel);

boost::asio::awaitable<void> relay_breakpoint_events(
    utils::Broadcast<core::breakpoint::BreakpointEvent>::Receiver receiver, std::shared_ptr<Channel> channel);

}  // namespace kestrow::commands
