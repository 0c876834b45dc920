#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string_view>

namespace kestrow::utils {

// Name of the one logger every subsystem writes through.
inline constexpr std::string_view kLoggerName = "kestrow";

// The process-wide "kestrow" logger. Until the platform layer installs the configured sinks this is a
// coloured console logger at debug level, so code that logs before start-up (or in tests) still works.
// Cheap enough to call for every line; callers should not cache the pointer across a replacement.
const std::shared_ptr<spdlog::logger>& logger();

// Whether the process-wide logger takes lines of `level`. A line whose arguments cost something to
// compute (a formatted or redacted text, an error's text) is written under this test, so that with the
// level switched off it costs nothing; the logger itself skips formatting but not its arguments.
inline bool log_enabled(spdlog::level::level_enum level) {
    return logger()->should_log(level);
}

// Replaces the process-wide logger; safe to call while other threads log. Lines already being written
// finish on the old logger. A null pointer puts the console default back.
void set_logger(std::shared_ptr<spdlog::logger> replacement);

}  // namespace kestrow::utils
