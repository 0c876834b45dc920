#include "kestrow/rules/runtime/rule_logging.hpp"

#include <atomic>

namespace kestrow::rules::runtime {

namespace {

// Read once per trace line and set rarely; an atomic flag is all the locking this needs.
std::atomic<bool> g_rule_logging_enabled{true};

}  // namespace

bool rule_logging_enabled() {
    return g_rule_logging_enabled.load(std::memory_order_relaxed);
}

void set_rule_logging_enabled(bool enabled) {
    g_rule_logging_enabled.store(enabled, std::memory_order_relaxed);
}

}  // namespace kestrow::rules::runtime
