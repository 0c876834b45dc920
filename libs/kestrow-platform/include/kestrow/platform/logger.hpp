#pragma once

#include <spdlog/logger.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestrow/platform/app_config.hpp"

// Set-up of the one "kestrow" logger: a log file in the configured log directory (optionally rotating
// by date), an optional copy of every line on standard output, and one filter for both.
namespace kestrow::platform {

// A filter expression here overrides the configured level, e.g. "info" or "warn,kestrow=debug".
inline constexpr const char* kLogFilterEnv = "KESTROW_LOG";

// Builds the configured logger without installing it: creates the log directory (a failure is reported
// on stderr and set-up goes on), opens the log file, and applies the filter taken from `env_filter` when
// it holds a valid expression, else from the configured level. The error names the appender's cause.
// `clock` decides the dated file names of a rotating log. Both outputs gather lines and write them out
// at each warning or error, at each flush and when enough have gathered.
std::expected<std::shared_ptr<spdlog::logger>, std::string> build_logger(
    const AppConfig& config, std::optional<std::string> env_filter,
    std::function<std::chrono::system_clock::time_point()> clock = [] {
        return std::chrono::system_clock::now();
    });

// Sets up the process-wide logger once from `config` (the process-wide configuration when absent),
// flushes it a few times a second from then on, and logs "Logger initialized - ...". A failure, or a second
// set-up in the same process, ends the process with exit status 101 after a message on stderr: nothing useful
// can run without its log.
void init_logger_with_config(std::optional<AppConfig> config = std::nullopt);

// As init_logger_with_config with the process-wide configuration whose console output is replaced by
// the argument; the application passes true, so the console always shows the log.
void init_logger(bool console_output);

}  // namespace kestrow::platform
