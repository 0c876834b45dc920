#include "kestrow/utils/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <atomic>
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

std::atomic<std::shared_ptr<spdlog::logger>>& slot() {
    // Function-local so that loggers used during static initialisation of other files find it ready.
    static std::atomic<std::shared_ptr<spdlog::logger>> current{make_console_default()};
    return current;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger() {
    return slot().load(std::memory_order_acquire);
}

void set_logger(std::shared_ptr<spdlog::logger> replacement) {
    if (!replacement)
        replacement = make_console_default();
    slot().store(std::move(replacement), std::memory_order_release);
}

}  // namespace kestrow::utils
