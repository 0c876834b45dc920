#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kestrow::utils {

// A message's format, checked at compile time, with the place in the source that writes it: taken by
// every logging call, so that a layout showing the source file and line has them without any call
// naming them.
template <class... Args>
struct LocatedFormat {
    template <class Text>
    consteval LocatedFormat(const Text& text, std::source_location where = std::source_location::current())
        : format(text), source{where.file_name(), static_cast<int>(where.line()), where.function_name()} {}
    // A format only known at run time (`fmt::runtime(text)`), checked when the line is written.
    LocatedFormat(fmt::basic_runtime<char> text, std::source_location where = std::source_location::current())
        : format(text), source{where.file_name(), static_cast<int>(where.line()), where.function_name()} {}

    fmt::format_string<Args...> format;
    spdlog::source_loc source;
};

// The logger as callers reach it: spdlog's, with each line carrying its source location.
class Logger {
  public:
    explicit Logger(std::shared_ptr<spdlog::logger> inner) : inner_(std::move(inner)) {}

    template <class... Args>
    void trace(LocatedFormat<std::type_identity_t<Args>...> line, Args&&... args) const {
        write(spdlog::level::trace, line, std::forward<Args>(args)...);
    }
    template <class... Args>
    void debug(LocatedFormat<std::type_identity_t<Args>...> line, Args&&... args) const {
        write(spdlog::level::debug, line, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(LocatedFormat<std::type_identity_t<Args>...> line, Args&&... args) const {
        write(spdlog::level::info, line, std::forward<Args>(args)...);
    }
    template <class... Args>
    void warn(LocatedFormat<std::type_identity_t<Args>...> line, Args&&... args) const {
        write(spdlog::level::warn, line, std::forward<Args>(args)...);
    }
    template <class... Args>
    void error(LocatedFormat<std::type_identity_t<Args>...> line, Args&&... args) const {
        write(spdlog::level::err, line, std::forward<Args>(args)...);
    }

    bool should_log(spdlog::level::level_enum level) const { return inner_->should_log(level); }
    void flush() const { inner_->flush(); }
    const std::string& name() const { return inner_->name(); }
    const std::shared_ptr<spdlog::logger>& inner() const { return inner_; }

  private:
    template <class... Args>
    void write(spdlog::level::level_enum level, const LocatedFormat<std::type_identity_t<Args>...>& line,
               Args&&... args) const {
        inner_->log(line.source, level, line.format, std::forward<Args>(args)...);
    }

    std::shared_ptr<spdlog::logger> inner_;
};

// Name of the one logger every subsystem writes through.
inline constexpr std::string_view kLoggerName = "kestrow";

// The process-wide "kestrow" logger. Until the platform layer installs the configured sinks this is a
// coloured console logger at debug level, so code that logs before start-up (or in tests) still works.
// Cheap enough to call for every line; callers should not cache the pointer across a replacement.
const std::shared_ptr<const Logger>& logger();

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
