#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/utils/json_value.hpp"

namespace kestrow::host::interface {

// A connected window as the event relay sees it.
class EventEndpoint {
  public:
    virtual ~EventEndpoint() = default;
    virtual std::string window_label() const = 0;
    // Queues one text message to the window; safe from any thread.
    virtual void deliver(std::string text) = 0;
};

// The text of a shell event as a window receives it: {"event": name, "payload": value}.
std::string event_message(std::string_view event, const utils::Json& payload);

// Relays shell events to the connected windows: broadcast to all, or addressed to one label. Every
// window of the server shares one origin (the server's own), so every window hears every broadcast.
class EventHub {
  public:
    void add(const std::shared_ptr<EventEndpoint>& endpoint);
    void remove(const EventEndpoint* endpoint);

    void emit(std::string_view event, const utils::Json& payload);
    // Only the windows with this label; true when one was there.
    bool emit_to(std::string_view label, std::string_view event, const utils::Json& payload);

    std::size_t window_count() const;

  private:
    std::vector<std::shared_ptr<EventEndpoint>> live_endpoints() const;

    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<EventEndpoint>> endpoints_;
};

}  // namespace kestrow::host::interface
