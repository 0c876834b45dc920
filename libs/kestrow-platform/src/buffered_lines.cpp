#include "buffered_lines.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kestrow::platform {
void BufferedLines::write_to(int fd) {
    std::size_t done = 0;
    while (fd >= 0 && done < pending_.size()) {
        const ssize_t n = ::write(fd, pending_.data() + done, pending_.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    pending_.clear();
    // A burst must not leave a large buffer behind for the rest of the run.
    if (pending_.capacity() > 4 * kWriteAt)
        pending_ = spdlog::memory_buf_t();
}

OrderedLines::OrderedLines(Writer writer)
    : writer_(std::move(writer)), thread_([this](const std::stop_token& stop) { run(stop); }) {}

OrderedLines::~OrderedLines() {
    thread_.request_stop();
    thread_.join();
    drain();
}

void OrderedLines::append(spdlog::formatter& formatter, const spdlog::details::log_msg& msg) {
    // Formatted outside the lock, on the stack (the heap only for a line longer than the buffer).
    spdlog::memory_buf_t formatted;
    formatter.format(msg, formatted);
    bool became_full = false;
    {
        const std::lock_guard hold(queue_lock_);
        const bool was_full = queued_.size() >= BufferedLines::kWriteAt;
        queued_.append(formatted);
        became_full = !was_full && queued_.size() >= BufferedLines::kWriteAt;
    }
    // The writer looks every kWriteEvery anyway; waking it for each line would cost a system call
    // per line, and so would every thread that finds the queue full before the writer empties it:
    // only the line that fills the queue wakes the writer.
    if (became_full)
        queued_or_stopped_.notify_one();
}

void OrderedLines::drain() {
    const std::lock_guard writing(output_mutex_);
    {
        const std::lock_guard hold(queue_lock_);
        queued_.swap(writing_);
    }
    if (!writing_.empty())
        writer_(writing_);
}

void OrderedLines::run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock hold(queue_lock_);
            queued_or_stopped_.wait_for(hold, stop, kWriteEvery,
                                        [this] { return queued_.size() >= BufferedLines::kWriteAt; });
            if (queued_.empty())
                continue;
        }
        drain();
    }
}

}  // namespace kestrow::platform
