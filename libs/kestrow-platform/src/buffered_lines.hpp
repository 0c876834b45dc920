#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <string_view>
#include <thread>

#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>

#include "line_ring.hpp"

namespace kestrow::platform {

// Log lines gathered in memory and handed to a descriptor in one write. At the default level the
// proxy logs a few dozen lines per request; writing each with its own system call under the
// sink's lock made logging one of the largest costs of a request.
class BufferedLines {
  public:
    // Gathered bytes at which the writer is woken without waiting for its next look. Well above what
    // a busy proxy logs between two looks, so that the writer is woken by its own clock rather than
    // by a logging thread (a system call on that thread, and a wake-up of another), and well below
    // the ring, so that a burst does not make logging threads wait.
    static constexpr std::size_t kWriteAt = 256 * 1024;
    // The most a queue hands to one write; an emptied buffer above twice this gives its memory back.
    static constexpr std::size_t kBatch = 128 * 1024;

    // Formats the message straight onto the gathered bytes (no line buffer of its own per message).
    void append_formatted(spdlog::formatter& formatter, const spdlog::details::log_msg& msg) {
        formatter.format(msg, pending_);
    }
    void append(std::string_view line) { pending_.append(line.data(), line.data() + line.size()); }
    void swap(BufferedLines& other) noexcept { std::swap(pending_, other.pending_); }
    bool empty() const noexcept { return pending_.size() == 0; }
    std::size_t size() const noexcept { return pending_.size(); }

    // Writes everything gathered to `fd` and forgets it. A failing descriptor (a full disk, a closed
    // console) loses the lines: logging must never take the program down.
    void write_to(int fd);

  private:
    spdlog::memory_buf_t pending_;
};

// One sink's lines in a single queue, in the order they were logged, written out by a writer thread
// of their own within kWriteEvery (at once when kWriteAt bytes have gathered; a burst goes out in
// one write). The logging thread only formats the line and places it in the queue's ring without a lock (it
// waits only when the writer is a whole ring behind); the system calls happen on the writer. One
// queue rather than a buffer per thread: lines of different threads must leave in
// the order they were logged, and none may wait for a timer that a dying process never reaches.
class OrderedLines {
  public:
    // How long a line may wait in the queue: what a process killed outright can lose.
    static constexpr std::chrono::milliseconds kWriteEvery{5};

    // Writes a batch out (and clears it); called by one thread at a time, in queue order.
    using Writer = std::function<void(BufferedLines&)>;

    explicit OrderedLines(Writer writer);
    OrderedLines(const OrderedLines&) = delete;
    OrderedLines& operator=(const OrderedLines&) = delete;
    // Stops the writer thread and writes whatever is still queued.
    ~OrderedLines();

    void append(spdlog::formatter& formatter, const spdlog::details::log_msg& msg);
    // Writes everything appended before the call, on the calling thread, before returning.
    void drain();

  private:
    void run(const std::stop_token& stop);
    void wake_writer();
    // Places one line, given in pieces, in the ring; waits while the ring is full.
    void place_in_ring(std::span<const std::string_view> pieces);
    // A line too long for the ring: written at once, after everything queued before it.
    void write_long_line(std::string_view line);
    // Takes the queued lines below the claim position of now and writes them; `output_mutex_` held.
    void write_queued(bool wait_for_copies);

    Writer writer_;
    LineRing ring_;
    std::mutex wake_mutex_;
    std::condition_variable_any queued_or_stopped_;
    // Held while lines are taken from the ring and written, so batches leave one after the other.
    std::mutex output_mutex_;
    BufferedLines writing_;
    std::jthread thread_;  // last: starts once everything above exists
};

}  // namespace kestrow::platform
