#include "line_formatter.hpp"

#include <spdlog/details/log_msg.h>

#include "kestrow/utils/control_bytes.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <optional>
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

// The pieces of one line, copied into the destination with one resize: appending piece by piece
// through the buffer's generic append cost more than formatting the message itself.
class LinePieces {
  public:
    void add(std::string_view text) { pieces_[count_++] = text; }
    void write_to(spdlog::memory_buf_t& dest) const {
        std::size_t total = 0;
        for (std::size_t i = 0; i < count_; ++i)
            total += pieces_[i].size();
        const std::size_t at = dest.size();
        dest.resize(at + total);
        char* out = dest.data() + at;
        for (std::size_t i = 0; i < count_; ++i) {
            std::memcpy(out, pieces_[i].data(), pieces_[i].size());
            out += pieces_[i].size();
        }
    }

  private:
    // The most a line has: colours, level, target, file, line, message and separators.
    std::array<std::string_view, 20> pieces_{};
    std::size_t count_{0};
};

}  // namespace

LineFormatter::LineFormatter(LineLayout layout, std::string_view target) : layout_(layout), target_(target) {
    // Made by format() itself, so that both ways give the same bytes.
    for (std::size_t level = 0; level < prefixes_.size(); ++level) {
        const spdlog::details::log_msg empty(target_, static_cast<spdlog::level::level_enum>(level), "");
        spdlog::memory_buf_t line;
        format(empty, line);
        prefixes_[level].assign(line.data(), line.size() - 1);  // without the newline
    }
}

std::string_view LineFormatter::fixed_prefix(const spdlog::details::log_msg& msg) const noexcept {
    const bool shows_source =
        !msg.source.empty() && (layout_.show_line || (layout_.show_file && msg.source.filename != nullptr));
    const auto level = static_cast<std::size_t>(msg.level);
    if (shows_source || level >= prefixes_.size() ||
        std::string_view(msg.logger_name.data(), msg.logger_name.size()) != target_)
        return {};
    return prefixes_[level];
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    constexpr std::string_view kReset = "\x1b[0m";
    constexpr std::string_view kDim = "\x1b[2m";
    LinePieces line;
    if (layout_.ansi)
        line.add(level_colour(msg.level));
    line.add(level_name(msg.level));
    if (layout_.ansi)
        line.add(kReset);
    line.add(" ");
    if (layout_.ansi)
        line.add(kDim);
    line.add(std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    line.add(":");
    if (layout_.ansi)
        line.add(kReset);
    line.add(" ");
    std::optional<fmt::format_int> line_number;
    if (!msg.source.empty()) {
        if (layout_.show_file && msg.source.filename != nullptr) {
            line.add(short_source_path(msg.source.filename));
            line.add(":");
        }
        if (layout_.show_line) {
            line_number.emplace(msg.source.line);
            line.add(std::string_view(line_number->data(), line_number->size()));
            line.add(":");
        }
        if ((layout_.show_file && msg.source.filename != nullptr) || layout_.show_line)
            line.add(" ");
    }
    // A control byte from a peer's text must not start a forged line nor reach a terminal raw.
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    std::string escaped;
    if (utils::has_control_byte(payload)) {
        utils::append_escaping_control_bytes(escaped, payload);
        line.add(escaped);
    } else {
        line.add(payload);
    }
    line.add("\n");
    line.write_to(dest);
}

}  // namespace kestrow::platform
