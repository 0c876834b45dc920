#pragma once

#include <spdlog/sinks/base_sink.h>

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "buffered_lines.hpp"

namespace kestrow::platform {

// The copy of the log on standard output (or another descriptor), gathered like the log file's
// lines and written at each flush, when enough have gathered and when the sink goes.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit ConsoleSink(int fd = STDOUT_FILENO) : fd_(fd) {}
    ConsoleSink(const ConsoleSink&) = delete;
    ConsoleSink& operator=(const ConsoleSink&) = delete;
    ~ConsoleSink() override { pending_.write_to(fd_); }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        pending_.append(std::string_view(line.data(), line.size()));
        if (pending_.due())
            pending_.write_to(fd_);
    }
    // Text printed straight to standard output (not through the logger) is flushed with the lines,
    // so that it shows as promptly as they do.
    void flush_() override {
        if (fd_ == STDOUT_FILENO)
            std::fflush(stdout);
        pending_.write_to(fd_);
    }

  private:
    int fd_;
    BufferedLines pending_;
};

}  // namespace kestrow::platform
