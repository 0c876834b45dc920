#include "buffered_lines.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace kestrow::platform {
namespace {

std::atomic<std::uint64_t> next_buffers_id{1};

// The calling thread's buffers, one per sink it has logged to. When the thread ends its buffers
// stay with their sinks until the next flush has written them.
struct ThreadSlots {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<ThreadLineBuffers::Slot>>> entries;

    ThreadSlots() = default;
    ThreadSlots(const ThreadSlots&) = delete;
    ThreadSlots& operator=(const ThreadSlots&) = delete;
    ~ThreadSlots() {
        for (const auto& entry : entries)
            entry.second->owner_gone.store(true, std::memory_order_release);
    }
};

thread_local ThreadSlots thread_slots;

}  // namespace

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

ThreadLineBuffers::ThreadLineBuffers() : id_(next_buffers_id.fetch_add(1, std::memory_order_relaxed)) {}

ThreadLineBuffers::~ThreadLineBuffers() {
    const std::lock_guard hold(registry_mutex_);
    for (const auto& slot : slots_)
        slot->sink_gone.store(true, std::memory_order_release);
}

ThreadLineBuffers::Slot& ThreadLineBuffers::mine() {
    auto& entries = thread_slots.entries;
    for (const auto& [id, slot] : entries) {
        if (id == id_)
            return *slot;
    }
    // First line of this thread for this sink: drop what the thread kept for sinks that are gone.
    std::erase_if(entries,
                  [](const auto& entry) { return entry.second->sink_gone.load(std::memory_order_acquire); });
    auto slot = std::make_shared<Slot>();
    {
        const std::lock_guard hold(registry_mutex_);
        slots_.push_back(slot);
    }
    entries.emplace_back(id_, slot);
    return *slot;
}

std::vector<std::shared_ptr<ThreadLineBuffers::Slot>> ThreadLineBuffers::registered() {
    const std::lock_guard hold(registry_mutex_);
    return slots_;
}

void ThreadLineBuffers::forget(const std::vector<std::shared_ptr<Slot>>& ended) {
    if (ended.empty())
        return;
    const std::lock_guard hold(registry_mutex_);
    std::erase_if(
        slots_, [&](const auto& slot) { return std::find(ended.begin(), ended.end(), slot) != ended.end(); });
}

}  // namespace kestrow::platform
