#include "kestrow/core/stored_session_limit.hpp"

#include <atomic>

namespace kestrow::core {
namespace {

std::atomic<std::uint64_t>& stored_session_limit_value() {
    static std::atomic<std::uint64_t> limit{0};
    return limit;
}

}  // namespace

void set_stored_session_limit(std::uint64_t limit) {
    stored_session_limit_value().store(limit);
}

std::uint64_t stored_session_limit() {
    return stored_session_limit_value().load();
}

}  // namespace kestrow::core
