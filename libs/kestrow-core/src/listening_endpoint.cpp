#include "kestrow/core/listening_endpoint.hpp"

#include <mutex>

namespace kestrow::core {

namespace {

struct ListeningEndpointSlot {
    std::mutex mutex;
    std::optional<boost::asio::ip::tcp::endpoint> endpoint;
};

ListeningEndpointSlot& listening_endpoint_slot() {
    static ListeningEndpointSlot slot;
    return slot;
}

}  // namespace

void set_listening_endpoint(std::optional<boost::asio::ip::tcp::endpoint> endpoint) {
    auto& slot = listening_endpoint_slot();
    const std::lock_guard guard(slot.mutex);
    slot.endpoint = endpoint;
}

std::optional<boost::asio::ip::tcp::endpoint> listening_endpoint() {
    auto& slot = listening_endpoint_slot();
    const std::lock_guard guard(slot.mutex);
    return slot.endpoint;
}

}  // namespace kestrow::core
