#include "kestrow/utils/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace kestrow::utils {
namespace {

std::shared_ptr<spdlog::logger> make_console_default() {
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    auto console = std::make_shared<spdlog::logger>(std::string(kLoggerName), std::move(sink));
    console->set_pattern("%^%l%$ %n: %v");
    console->set_level(spdlog::level::debug);
    return console;
}

std::atomic<std::shared_ptr<const Logger>>& slot() {
    // Function-local so that loggers used during static initialisation of other files find it ready.
    static std::atomic<std::shared_ptr<const Logger>> current{
        std::make_shared<const Logger>(make_console_default())};
    return current;
}

// Raised after each replacement. Every thread keeps its own copy of the current logger and reads the
// shared slot (a lock and a shared count that all threads would fight over, many times per request)
// only when this has moved.
std::atomic<std::uint64_t>& generation() {
    static std::atomic<std::uint64_t> value{0};
    return value;
}

}  // namespace

const std::shared_ptr<const Logger>& logger() {
    thread_local std::shared_ptr<const Logger> cached;
    thread_local std::uint64_t cached_generation = 0;
    const auto current = generation().load(std::memory_order_acquire);
    if (!cached || cached_generation != current) {
        cached = slot().load(std::memory_order_acquire);
        cached_generation = current;
    }
    return cached;
}

void set_logger(std::shared_ptr<spdlog::logger> replacement) {
    if (!replacement)
        replacement = make_console_default();
    slot().store(std::make_shared<const Logger>(std::move(replacement)), std::memory_order_release);
    generation().fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace kestrow::utils
