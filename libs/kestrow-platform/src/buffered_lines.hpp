#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>

namespace kestrow::platform {

// Log lines gathered in memory and handed to a descriptor in one write. At the default level the
// proxy logs a few dozen lines per request; writing each with its own system call under the
// sink's lock made logging one of the largest costs of a request.
class BufferedLines {
  public:
    // Gathered bytes at which the owner should write them out without waiting for a flush.
    static constexpr std::size_t kWriteAt = 32 * 1024;

    // Formats the message straight onto the gathered bytes (no line buffer of its own per message).
    void append_formatted(spdlog::formatter& formatter, const spdlog::details::log_msg& msg) {
        formatter.format(msg, pending_);
    }
    bool due() const noexcept { return pending_.size() >= kWriteAt; }
    bool empty() const noexcept { return pending_.size() == 0; }

    // Writes everything gathered to `fd` and forgets it. A failing descriptor (a full disk, a closed
    // console) loses the lines: logging must never take the program down.
    void write_to(int fd);

  private:
    spdlog::memory_buf_t pending_;
};

// One sink's gathered lines, kept per logging thread. With one shared buffer every line of every
// connection thread went through the same lock, and under load the threads spent more time waiting
// for it than formatting; here a thread's buffer is only ever contended by a flush. Lines of one
// thread stay in order; lines of different threads reach the output in per-thread runs.
class ThreadLineBuffers {
  public:
    ThreadLineBuffers();
    ThreadLineBuffers(const ThreadLineBuffers&) = delete;
    ThreadLineBuffers& operator=(const ThreadLineBuffers&) = delete;
    ~ThreadLineBuffers();

    // Runs `use` on the calling thread's buffer, held meanwhile.
    template <class Use>
    void with_mine(Use&& use) {
        Slot& slot = mine();
        const std::lock_guard hold(slot.mutex);
        use(slot.lines);
    }

    // Runs `drain` on every thread's buffer in turn, each held meanwhile; buffers of threads that
    // have ended are forgotten once drained.
    template <class Drain>
    void with_each(Drain&& drain) {
        std::vector<std::shared_ptr<Slot>> ended;
        for (const auto& slot : registered()) {
            const std::lock_guard hold(slot->mutex);
            drain(slot->lines);
            if (slot->owner_gone.load(std::memory_order_acquire))
                ended.push_back(slot);
        }
        forget(ended);
    }

    struct Slot {
        std::mutex mutex;
        BufferedLines lines;
        std::atomic<bool> owner_gone{false};
        std::atomic<bool> sink_gone{false};
    };

  private:
    Slot& mine();
    std::vector<std::shared_ptr<Slot>> registered();
    void forget(const std::vector<std::shared_ptr<Slot>>& ended);

    const std::uint64_t id_;
    std::mutex registry_mutex_;
    std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace kestrow::platform
