#pragma once

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <unistd.h>

#include <cstdio>

#include "buffered_lines.hpp"

namespace kestrow::platform {

// The copy of the log on standard output (or another descriptor): lines queued in order and
// written by the queue's writer; a flush writes what is queued before it returns.
class ConsoleSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
  public:
    explicit ConsoleSink(int fd = STDOUT_FILENO)
        : fd_(fd), lines_([this](BufferedLines& batch) { batch.write_to(fd_); }) {}
    ConsoleSink(const ConsoleSink&) = delete;
    ConsoleSink& operator=(const ConsoleSink&) = delete;
    ~ConsoleSink() override = default;  // the queue writes out what is left

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override { lines_.append(*formatter_, msg); }
    // Text printed straight to standard output (not through the logger) is flushed with the lines,
    // so that it shows as promptly as they do.
    void flush_() override {
        if (fd_ == STDOUT_FILENO)
            std::fflush(stdout);
        lines_.drain();
    }

  private:
    const int fd_;
    OrderedLines lines_;
};

}  // namespace kestrow::platform
