#include "line_ring.hpp"

#include "buffered_lines.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace kestrow::platform {
namespace {

// Header words: 0 while the line is being copied; else the ready bit with the line's length, or the
// ready and skip bits for the unused end of the ring before a record that did not fit there.
constexpr std::uint32_t kLineReady = std::uint32_t{1} << 30;
constexpr std::uint32_t kLineSkip = std::uint32_t{1} << 31;
constexpr std::uint32_t kLineLengthMask = kLineReady - 1;

constexpr std::size_t ring_record_size(std::size_t line_size) noexcept {
    return (4 + line_size + 7) & ~std::size_t{7};
}

// How long the reader waits for a line whose copy has begun: a thread can be preempted in the
// middle of a copy, but one that never finishes (a thread gone in a dying process) must not hold
// the log up for ever.
constexpr std::chrono::milliseconds kLongestCopyWait{100};

}  // namespace

static_assert(LineRing::kLongestLine < kLineLengthMask);

LineRing::LineRing() : bytes_(std::make_unique<char[]>(kCapacity)) {}

std::atomic_ref<std::uint32_t> LineRing::header_at(std::uint64_t position) noexcept {
    return std::atomic_ref<std::uint32_t>(
        *std::launder(reinterpret_cast<std::uint32_t*>(bytes_.get() + position % kCapacity)));
}

std::size_t LineRing::waiting() const noexcept {
    const auto released = released_.load(std::memory_order_acquire);
    return static_cast<std::size_t>(claimed_.load(std::memory_order_acquire) - released);
}

bool LineRing::try_claim(std::size_t size, std::size_t wake_at, std::uint64_t& at, std::size_t& skipped,
                         bool& reached_wake_at) noexcept {
    std::uint64_t position = claimed_.load(std::memory_order_relaxed);
    while (true) {
        const std::size_t tail = kCapacity - position % kCapacity;
        const std::size_t skip = size > tail ? tail : 0;
        const std::uint64_t end = position + skip + size;
        // Acquire: the reader cleared the room it released before it said so.
        const std::uint64_t released = released_.load(std::memory_order_acquire);
        if (end - released > kCapacity)
            return false;
        if (claimed_.compare_exchange_weak(position, end, std::memory_order_relaxed,
                                           std::memory_order_relaxed)) {
            at = position + skip;
            skipped = skip;
            reached_wake_at = position - released < wake_at && end - released >= wake_at;
            return true;
        }
    }
}

void LineRing::publish(std::uint64_t at, std::size_t skipped, std::span<const std::string_view> pieces,
                       std::size_t line_size) noexcept {
    if (skipped > 0)
        header_at(at - skipped).store(kLineReady | kLineSkip, std::memory_order_release);
    char* out = bytes_.get() + at % kCapacity + 4;
    for (const auto piece : pieces) {
        if (piece.empty())
            continue;
        std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
    }
    header_at(at).store(kLineReady | static_cast<std::uint32_t>(line_size), std::memory_order_release);
}

bool LineRing::take(std::uint64_t limit, bool wait_for_copies, std::size_t enough, BufferedLines& out) {
    const std::uint64_t start = released_.load(std::memory_order_relaxed);
    std::uint64_t position = start;
    while (position < limit && out.size() < enough) {
        auto header = header_at(position);
        std::uint32_t word = header.load(std::memory_order_acquire);
        if (word == 0 && wait_for_copies) {
            const auto give_up = std::chrono::steady_clock::now() + kLongestCopyWait;
            while ((word = header.load(std::memory_order_acquire)) == 0 &&
                   std::chrono::steady_clock::now() < give_up) {
                std::this_thread::yield();
            }
        }
        if (word == 0)
            break;
        const std::size_t offset = position % kCapacity;
        if ((word & kLineSkip) != 0) {
            position += kCapacity - offset;
            continue;
        }
        const std::size_t length = word & kLineLengthMask;
        out.append(std::string_view(bytes_.get() + offset + 4, length));
        position += ring_record_size(length);
    }
    if (position == start)
        return position >= limit;
    // Cleared before it is handed back: a header word must read 0 until its line is copied.
    const std::size_t from = start % kCapacity;
    const std::size_t count = static_cast<std::size_t>(position - start);
    const std::size_t first = std::min(count, kCapacity - from);
    std::memset(bytes_.get() + from, 0, first);
    std::memset(bytes_.get(), 0, count - first);
    released_.store(position, std::memory_order_release);
    return position >= limit;
}

}  // namespace kestrow::platform
