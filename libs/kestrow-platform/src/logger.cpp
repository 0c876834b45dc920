#include "kestrow/platform/logger.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "console_sink.hpp"
#include "kestrow/platform/debug_quote.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/private_files.hpp"
#include "line_formatter.hpp"
#include "log_filter.hpp"
#include "rolling_file_sink.hpp"

namespace kestrow::platform {
namespace {

constexpr int kStartupFailureStatus = 101;

[[noreturn]] void fail_startup(const std::string& message) {
    fmt::print(stderr, "{}\n", message);
    std::fflush(stderr);
    std::exit(kStartupFailureStatus);
}

spdlog::level::level_enum choose_level(const LoggingConfig& logging,
                                       const std::optional<std::string>& env_filter) {
    if (env_filter && env_filter->find_first_not_of(" \t\r\n") != std::string::npos) {
        if (const auto level = parse_filter_strict(*env_filter))
            return *level;
    }
    return parse_filter_lenient(logging.env_filter_string());
}

std::optional<std::string> env_filter_from_environment() {
    if (const char* value = std::getenv(kLogFilterEnv))
        return std::string(value);
    return std::nullopt;
}

}  // namespace

std::expected<std::shared_ptr<spdlog::logger>, std::string> build_logger(
    const AppConfig& config, std::optional<std::string> env_filter,
    std::function<std::chrono::system_clock::time_point()> clock) {
    const auto& logging = config.logging;
    const auto logs_dir = config.directories.get_logs_path();
    if (auto made = utils::create_private_directories(logs_dir); !made) {
        fmt::print(stderr, "Warning: Failed to create log directory: {}\n", made.error());
    }

    auto file_sink = RollingFileSink::create(RollingFileSink::Options{
        .directory = logs_dir,
        .prefix = logging.filename,
        .rotation = rotation_from_text(logging.rotation),
        .max_files = logging.max_log_files,
        .clock = std::move(clock),
    });
    if (!file_sink)
        return std::unexpected(
            fmt::format("initializing rolling file appender failed: {}", file_sink.error()));
    (*file_sink)
        ->set_formatter(std::make_unique<LineFormatter>(LineLayout{.ansi = logging.file_ansi,
                                                                   .show_file = logging.show_file,
                                                                   .show_line = logging.show_line_number}));

    std::vector<spdlog::sink_ptr> sinks{*file_sink};
    if (logging.console_output) {
        auto console = std::make_shared<ConsoleSink>();
        console->set_formatter(
            std::make_unique<LineFormatter>(LineLayout{.ansi = logging.console_ansi,
                                                       .show_file = logging.show_file,
                                                       .show_line = logging.show_line_number}));
        sinks.push_back(std::move(console));
    }
    auto logger =
        std::make_shared<spdlog::logger>(std::string(utils::kLoggerName), sinks.begin(), sinks.end());
    logger->set_level(choose_level(logging, env_filter));
    // Warnings and errors are in the outputs before the call that logs them returns.
    logger->flush_on(spdlog::level::warn);
    return logger;
}

void init_logger_with_config(std::optional<AppConfig> config) {
    static std::atomic<bool> installed{false};
    const AppConfig effective = config ? std::move(*config) : AppConfig::load();
    auto logger = build_logger(effective, env_filter_from_environment());
    if (!logger)
        fail_startup(logger.error());
    if (installed.exchange(true)) {
        fail_startup("failed to set global default subscriber: a process-wide logger has already been set");
    }
    utils::set_logger(*logger);
    const auto file = effective.directories.get_logs_path() / effective.logging.filename;
    (*logger)->info("Logger initialized - level: {}, file: {}", effective.logging.level, quote_debug(file));
}

void init_logger(bool console_output) {
    auto config = AppConfig::load();
    config.logging.console_output = console_output;
    init_logger_with_config(std::move(config));
}

}  // namespace kestrow::platform
