#pragma once

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "buffered_lines.hpp"

namespace kestrow::platform {

// The copy of the log on standard output (or another descriptor), gathered like the log file's
// lines (per logging thread) and written at each flush, when enough have gathered and when the
// sink goes.
class ConsoleSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
  public:
    explicit ConsoleSink(int fd = STDOUT_FILENO) : fd_(fd) {}
    ConsoleSink(const ConsoleSink&) = delete;
    ConsoleSink& operator=(const ConsoleSink&) = delete;
    ~ConsoleSink() override { flush_(); }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.with_mine([&](BufferedLines& mine) {
            mine.append_formatted(*formatter_, msg);
            if (mine.due())
                write_out(mine);
        });
    }
    // Text printed straight to standard output (not through the logger) is flushed with the lines,
    // so that it shows as promptly as they do.
    void flush_() override {
        if (fd_ == STDOUT_FILENO)
            std::fflush(stdout);
        lines_.with_each([this](BufferedLines& lines) { write_out(lines); });
    }

  private:
    void write_out(BufferedLines& lines) {
        if (lines.empty())
            return;
        const std::lock_guard hold(output_mutex_);
        lines.write_to(fd_);
    }

    int fd_;
    std::mutex output_mutex_;
    ThreadLineBuffers lines_;
};

}  // namespace kestrow::platform
