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
//
// A window says which events it listens for. What the program asks of a window (a quit question, a
// view to open) goes to the windows that listen for it; while no window of that label listens it is
// kept, and handed to the first window of that label that starts listening for it: a page that is
// still loading, or not open yet, gets it once, when it is ready for it.
class EventHub {
  public:
    void add(const std::shared_ptr<EventEndpoint>& endpoint);
    void remove(const EventEndpoint* endpoint);

    void emit(std::string_view event, const utils::Json& payload);
    // Only the windows with this label; true when one was there.
    bool emit_to(std::string_view label, std::string_view event, const utils::Json& payload);

    // Sends a request for the windows labelled `label` to the windows that listen for the event, of
    // any label as a broadcast would; when none labelled `label` listens, it is kept for the first
    // that does (an equal one is kept once). True when a window of that label listened.
    bool ask(std::string_view label, std::string_view event, const utils::Json& payload);
    // Whether a window with this label listens for the event.
    bool listens(std::string_view label, std::string_view event) const;
    // The window starts or stops listening for an event; starting hands it what was kept for its
    // label under that event, in the order it was asked.
    void listen(const EventEndpoint* endpoint, std::string_view event);
    void unlisten(const EventEndpoint* endpoint, std::string_view event);
    // The requests kept for windows that have not listened yet.
    std::size_t kept_count() const;

    std::size_t window_count() const;

  private:
    struct Window {
        std::weak_ptr<EventEndpoint> endpoint;
        const EventEndpoint* identity{nullptr};
        std::string label;
        std::vector<std::string> events;
    };
    struct KeptRequest {
        std::string label;
        std::string event;
        std::string text;
    };

    std::vector<std::shared_ptr<EventEndpoint>> live_endpoints() const;
    bool listens_locked(std::string_view label, std::string_view event) const;

    mutable std::mutex mutex_;
    std::vector<Window> windows_;
    std::vector<KeptRequest> kept_;
};

}  // namespace kestrow::host::interface
