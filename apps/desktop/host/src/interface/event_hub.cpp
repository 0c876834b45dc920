#include "interface/event_hub.hpp"

#include <algorithm>

namespace kestrow::host::interface {

std::string event_message(std::string_view event, const utils::Json& payload) {
    utils::Json message = utils::Json::object();
    message["event"] = event;
    message["payload"] = payload;
    return utils::dump_compact(message);
}

void EventHub::add(const std::shared_ptr<EventEndpoint>& endpoint) {
    const std::lock_guard lock(mutex_);
    std::erase_if(endpoints_, [](const auto& weak) { return weak.expired(); });
    endpoints_.push_back(endpoint);
}

void EventHub::remove(const EventEndpoint* endpoint) {
    const std::lock_guard lock(mutex_);
    std::erase_if(endpoints_, [endpoint](const auto& weak) {
        const auto held = weak.lock();
        return !held || held.get() == endpoint;
    });
}

std::vector<std::shared_ptr<EventEndpoint>> EventHub::live_endpoints() const {
    std::vector<std::shared_ptr<EventEndpoint>> live;
    const std::lock_guard lock(mutex_);
    for (const auto& weak : endpoints_) {
        if (auto held = weak.lock()) {
            live.push_back(std::move(held));
        }
    }
    return live;
}

void EventHub::emit(std::string_view event, const utils::Json& payload) {
    const auto text = event_message(event, payload);
    // Delivered outside the lock: an endpoint may be closing meanwhile and take the lock itself.
    for (const auto& endpoint : live_endpoints()) {
        endpoint->deliver(text);
    }
}

bool EventHub::emit_to(std::string_view label, std::string_view event, const utils::Json& payload) {
    const auto text = event_message(event, payload);
    bool delivered = false;
    for (const auto& endpoint : live_endpoints()) {
        if (endpoint->window_label() == label) {
            endpoint->deliver(text);
            delivered = true;
        }
    }
    return delivered;
}

std::size_t EventHub::window_count() const {
    return live_endpoints().size();
}

}  // namespace kestrow::host::interface
