#include "buffered_lines.hpp"

#include "line_formatter.hpp"

#include "kestrow/utils/control_bytes.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>
#include <typeinfo>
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
    if (pending_.capacity() > 2 * kBatch)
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
    // The usual line, a fixed prefix before the message, is copied into the ring in its pieces
    // without being formatted first.
    // (typeid rather than dynamic_cast: the class is final, and the test is a pointer comparison.)
    if (typeid(formatter) == typeid(LineFormatter)) {
        const auto prefix = static_cast<const LineFormatter&>(formatter).fixed_prefix(msg);
        const std::string_view payload(msg.payload.data(), msg.payload.size());
        if (!prefix.empty() && LineRing::fits(prefix.size() + payload.size() + 1) &&
            !utils::has_control_byte(payload)) {
            const std::array<std::string_view, 3> pieces{prefix, payload, "\n"};
            place_in_ring(pieces);
            return;
        }
    }
    // Formatted on the stack (the heap only for a line longer than the buffer), then copied into
    // the ring.
    spdlog::memory_buf_t formatted;
    formatter.format(msg, formatted);
    const std::string_view line(formatted.data(), formatted.size());
    if (!LineRing::fits(line)) {
        write_long_line(line);
        return;
    }
    place_in_ring(std::span<const std::string_view>(&line, 1));
}

void OrderedLines::place_in_ring(std::span<const std::string_view> pieces) {
    // The writer looks every kWriteEvery anyway; waking it for each line would cost a system call
    // per line: only the line that brings the queue to kWriteAt wakes it. A full ring (the output
    // slower than the logging) makes the logging thread wait for the writer: nothing is dropped
    // and the memory stays bounded.
    const auto placed = ring_.place(pieces, BufferedLines::kWriteAt, [this] {
        wake_writer();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    if (placed.reached_wake_at)
        wake_writer();
}

void OrderedLines::wake_writer() {
    // Taken and let go so that the writer is either before its look at the queue or waiting.
    { const std::lock_guard hold(wake_mutex_); }
    queued_or_stopped_.notify_one();
}

void OrderedLines::write_long_line(std::string_view line) {
    const std::lock_guard writing(output_mutex_);
    write_queued(true);
    writing_.append(line);
    writer_(writing_);
}

void OrderedLines::write_queued(bool wait_for_copies) {
    // In batches of a bounded size, so that the batch buffer keeps its memory from one batch to the
    // next instead of growing (and being given back) with each burst.
    const std::uint64_t limit = ring_.claimed();
    while (true) {
        const std::size_t before = writing_.size();
        const bool reached = ring_.take(limit, wait_for_copies, BufferedLines::kBatch, writing_);
        const bool moved = writing_.size() != before;
        if (!writing_.empty())
            writer_(writing_);
        if (reached || !moved)
            return;
    }
}

void OrderedLines::drain() {
    const std::lock_guard writing(output_mutex_);
    write_queued(true);
}

void OrderedLines::run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock hold(wake_mutex_);
            queued_or_stopped_.wait_for(hold, stop, kWriteEvery,
                                        [this] { return ring_.waiting() >= BufferedLines::kWriteAt; });
        }
        if (ring_.waiting() == 0)
            continue;
        // A line still being copied stays for the next round, with those after it.
        const std::lock_guard writing(output_mutex_);
        write_queued(false);
    }
}

}  // namespace kestrow::platform
