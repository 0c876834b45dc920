#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kestrow::platform {

class BufferedLines;

// A fixed ring of log lines that many threads append to without a lock, read by one reader at a
// time. An appending thread claims its place with one atomic step, which decides the line's place in
// the order, copies the line there and marks it ready; the reader takes ready lines in claim order
// and stops at the first one still being copied. With a lock around one shared buffer, threads
// logging at once mostly waited for each other.
class LineRing {
  public:
    // Bytes the ring holds: what may wait for the writer before logging threads wait for it.
    static constexpr std::size_t kCapacity = std::size_t{1} << 20;
    // The longest line the ring takes; longer ones go out another way (see fits()).
    static constexpr std::size_t kLongestLine = kCapacity / 4;

    LineRing();
    LineRing(const LineRing&) = delete;
    LineRing& operator=(const LineRing&) = delete;

    static bool fits(std::string_view line) noexcept { return fits(line.size()); }
    static bool fits(std::size_t line_size) noexcept { return line_size <= kLongestLine; }

    // Places a line (one that fits()). When the ring is full, calls `make_room` and tries again
    // until the reader has made room. Says whether this line made the bytes waiting for the reader
    // reach `wake_at`.
    struct Placed {
        bool reached_wake_at{false};
    };
    // The line is given in pieces, copied one after the other into its place.
    template <class MakeRoom>
    Placed place(std::span<const std::string_view> pieces, std::size_t wake_at, MakeRoom make_room);

    // Claimed bytes not yet taken by the reader.
    std::size_t waiting() const noexcept;
    // The claim position now: everything placed before this call lies below it.
    std::uint64_t claimed() const noexcept { return claimed_.load(std::memory_order_acquire); }

    // Moves ready lines below `limit`, in order, onto `out` and frees their room, until `out` holds
    // `enough` bytes. Stops at a line still being copied unless `wait_for_copies`: then waits for
    // it (a copy in progress takes microseconds; a bounded wait, in case its thread is gone). One
    // reader at a time. Returns whether it reached `limit`.
    bool take(std::uint64_t limit, bool wait_for_copies, std::size_t enough, BufferedLines& out);

  private:
    // Claims room for `size` record bytes; false when the ring is full.
    bool try_claim(std::size_t size, std::size_t wake_at, std::uint64_t& at, std::size_t& skipped,
                   bool& reached_wake_at) noexcept;
    void publish(std::uint64_t at, std::size_t skipped, std::span<const std::string_view> pieces,
                 std::size_t line_size) noexcept;
    std::atomic_ref<std::uint32_t> header_at(std::uint64_t position) noexcept;

    std::unique_ptr<char[]> bytes_;
    // Absolute byte positions (never wrapping in practice); the ring offset is position % kCapacity.
    alignas(64) std::atomic<std::uint64_t> claimed_{0};
    alignas(64) std::atomic<std::uint64_t> released_{0};
};

template <class MakeRoom>
LineRing::Placed LineRing::place(std::span<const std::string_view> pieces, std::size_t wake_at,
                                 MakeRoom make_room) {
    std::size_t line_size = 0;
    for (const auto piece : pieces)
        line_size += piece.size();
    // Each record: a 4-byte header (0 while being copied, else the line's length), the line, and
    // padding to 8 bytes so that every header is aligned.
    const std::size_t size = (4 + line_size + 7) & ~std::size_t{7};  // as ring_record_size
    std::uint64_t at = 0;
    std::size_t skipped = 0;
    bool reached = false;
    while (!try_claim(size, wake_at, at, skipped, reached))
        make_room();
    publish(at, skipped, pieces, line_size);
    return Placed{reached};
}

}  // namespace kestrow::platform
