#include "interface/event_hub.hpp"

#include <algorithm>

#include "kestrow/utils/log.hpp"

namespace kestrow::host::interface {

std::string event_message(std::string_view event, const utils::Json& payload) {
    utils::Json message = utils::Json::object();
    message["event"] = event;
    message["payload"] = payload;
    return utils::dump_compact(message);
}

void EventHub::add(const std::shared_ptr<EventEndpoint>& endpoint) {
    auto label = endpoint->window_label();
    const std::lock_guard lock(mutex_);
    std::erase_if(windows_, [](const Window& window) { return window.endpoint.expired(); });
    windows_.push_back(Window{endpoint, endpoint.get(), std::move(label), {}});
}

void EventHub::remove(const EventEndpoint* endpoint) {
    const std::lock_guard lock(mutex_);
    std::erase_if(windows_, [endpoint](const Window& window) {
        return window.endpoint.expired() || window.identity == endpoint;
    });
}

std::vector<std::shared_ptr<EventEndpoint>> EventHub::live_endpoints() const {
    std::vector<std::shared_ptr<EventEndpoint>> live;
    const std::lock_guard lock(mutex_);
    for (const auto& window : windows_) {
        if (auto held = window.endpoint.lock()) {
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

bool EventHub::listens_locked(std::string_view label, std::string_view event) const {
    return std::any_of(windows_.begin(), windows_.end(), [&](const Window& window) {
        return window.label == label && !window.endpoint.expired() &&
               std::find(window.events.begin(), window.events.end(), event) != window.events.end();
    });
}

bool EventHub::listens(std::string_view label, std::string_view event) const {
    const std::lock_guard lock(mutex_);
    return listens_locked(label, event);
}

bool EventHub::ask(std::string_view label, std::string_view event, const utils::Json& payload) {
    auto text = event_message(event, payload);
    // Only the windows that listen: one still loading gets the request when it listens, not also
    // now, which would make its page act on it twice.
    std::vector<std::shared_ptr<EventEndpoint>> listening;
    bool heard = false;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& window : windows_) {
            if (std::find(window.events.begin(), window.events.end(), event) == window.events.end())
                continue;
            if (auto held = window.endpoint.lock()) {
                heard = heard || window.label == label;
                listening.push_back(std::move(held));
            }
        }
        if (!heard) {
            const bool already = std::any_of(kept_.begin(), kept_.end(), [&](const KeptRequest& kept) {
                return kept.label == label && kept.text == text;
            });
            if (!already)
                kept_.push_back(KeptRequest{std::string(label), std::string(event), text});
        }
    }
    if (!heard) {
        utils::logger()->info(
            "No interface window '{}' is listening for '{}'; it waits for the next one that opens", label,
            event);
    }
    for (const auto& endpoint : listening) {
        endpoint->deliver(text);
    }
    return heard;
}

void EventHub::listen(const EventEndpoint* endpoint, std::string_view event) {
    std::vector<std::string> taken;
    std::shared_ptr<EventEndpoint> held;
    std::string label;
    {
        const std::lock_guard lock(mutex_);
        const auto window = std::find_if(windows_.begin(), windows_.end(),
                                         [endpoint](const Window& w) { return w.identity == endpoint; });
        if (window == windows_.end() || !(held = window->endpoint.lock()))
            return;
        if (std::find(window->events.begin(), window->events.end(), event) == window->events.end())
            window->events.emplace_back(event);
        label = window->label;
        std::erase_if(kept_, [&](KeptRequest& kept) {
            if (kept.label != label || kept.event != event)
                return false;
            taken.push_back(std::move(kept.text));
            return true;
        });
    }
    for (auto& text : taken) {
        utils::logger()->info("Interface window '{}' takes the waiting '{}'", label, event);
        held->deliver(std::move(text));
    }
}

void EventHub::unlisten(const EventEndpoint* endpoint, std::string_view event) {
    const std::lock_guard lock(mutex_);
    for (auto& window : windows_) {
        if (window.identity == endpoint)
            std::erase(window.events, event);
    }
}

std::size_t EventHub::kept_count() const {
    const std::lock_guard lock(mutex_);
    return kept_.size();
}

std::size_t EventHub::window_count() const {
    return live_endpoints().size();
}

}  // namespace kestrow::host::interface
