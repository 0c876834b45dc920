#pragma once

#include <spdlog/formatter.h>

#include <memory>

namespace kestrow::platform {

struct LineLayout {
    // Colour escape codes around the level and the target.
    bool ansi{false};
    // Name the source file / line of the message when the call site recorded them.
    bool show_file{false};
    bool show_line{false};
};

// One log line, without time stamp or thread: "{LEVEL:>5} {target}: [file:][line:] message". The level
// names are TRACE, DEBUG, INFO, WARN and ERROR; the target is the logger's name.
class LineFormatter final : public spdlog::formatter {
  public:
    explicit LineFormatter(LineLayout layout) : layout_(layout) {}

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>(layout_);
    }

  private:
    LineLayout layout_;
};

}  // namespace kestrow::platform
