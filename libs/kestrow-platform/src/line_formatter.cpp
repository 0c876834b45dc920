#include "line_formatter.hpp"

#include <spdlog/details/log_msg.h>

#include <string_view>

namespace kestrow::platform {
namespace {

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return " INFO";
        case spdlog::level::warn:
            return " WARN";
        default:
            return "ERROR";
    }
}

std::string_view level_colour(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "\x1b[35m";
        case spdlog::level::debug:
            return "\x1b[34m";
        case spdlog::level::info:
            return "\x1b[32m";
        case spdlog::level::warn:
            return "\x1b[33m";
        default:
            return "\x1b[31m";
    }
}

// A path relative to the project tree where it can be found ("libs/...", "apps/..."); the file name
// otherwise. Build machines' absolute paths say nothing to a reader of the log.
std::string_view short_source_path(std::string_view path) {
    for (const std::string_view root : {"/libs/", "/apps/"}) {
        if (const auto at = path.rfind(root); at != std::string_view::npos)
            return path.substr(at + 1);
    }
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos)
        return path.substr(slash + 1);
    return path;
}

void append(spdlog::memory_buf_t& dest, std::string_view text) {
    dest.append(text.data(), text.data() + text.size());
}

}  // namespace

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    constexpr std::string_view kReset = "\x1b[0m";
    constexpr std::string_view kDim = "\x1b[2m";
    if (layout_.ansi)
        append(dest, level_colour(msg.level));
    append(dest, level_name(msg.level));
    if (layout_.ansi)
        append(dest, kReset);
    append(dest, " ");
    if (layout_.ansi)
        append(dest, kDim);
    append(dest, std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    append(dest, ":");
    if (layout_.ansi)
        append(dest, kReset);
    append(dest, " ");
    if (!msg.source.empty()) {
        if (layout_.show_file && msg.source.filename != nullptr) {
            append(dest, short_source_path(msg.source.filename));
            append(dest, ":");
        }
        if (layout_.show_line) {
            fmt::format_to(std::back_inserter(dest), "{}:", msg.source.line);
        }
        if ((layout_.show_file && msg.source.filename != nullptr) || layout_.show_line)
            append(dest, " ");
    }
    append(dest, std::string_view(msg.payload.data(), msg.payload.size()));
    append(dest, "\n");
}

}  // namespace kestrow::platform
