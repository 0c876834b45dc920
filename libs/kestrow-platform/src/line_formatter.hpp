#pragma once

#include <spdlog/formatter.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "kestrow/utils/log.hpp"

namespace kestrow::platform {

struct LineLayout {
    // Colour escape codes around the level and the target.
    bool ansi{false};
    // Name the source file / line of the message when the call site recorded them.
    bool show_file{false};
    bool show_line{false};
};

// One log line, without time stamp or thread: "{LEVEL:>5} {target}: [file:][line:] message". The level
// names are TRACE, DEBUG, INFO, WARN and ERROR; the target is the logger's name. Control bytes of the
// message are escaped, so that every line is one line whatever text a peer sent.
class LineFormatter final : public spdlog::formatter {
  public:
    // `target`: the logger whose lines the fixed prefixes below are made for.
    explicit LineFormatter(LineLayout layout, std::string_view target = utils::kLoggerName);

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>(layout_, target_);
    }

    // What format() writes before the message when that is the same for every message of its level
    // (the message comes from `target` and names no source the layout shows): the line is then this
    // prefix, the message and a newline, and can be copied without formatting it (when the message
    // holds no control byte). Empty otherwise.
    std::string_view fixed_prefix(const spdlog::details::log_msg& msg) const noexcept;

  private:
    LineLayout layout_;
    std::string target_;
    std::array<std::string, spdlog::level::n_levels> prefixes_;
};

}  // namespace kestrow::platform
