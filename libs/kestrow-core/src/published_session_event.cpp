#include "kestrow/core/published_session_event.hpp"

#include <atomic>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::core {

namespace {

std::atomic<std::uint64_t> published_event_encodings{0};

}  // namespace

const std::string& PublishedSessionEvent::json_text() const {
    std::call_once(encoded_, [this] {
        text_ = utils::to_json_text(static_cast<const SessionEvent&>(*this));
        published_event_encodings.fetch_add(1, std::memory_order_relaxed);
    });
    return text_;
}

std::uint64_t PublishedSessionEvent::encodings() {
    return published_event_encodings.load(std::memory_order_relaxed);
}

}  // namespace kestrow::core
