#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace kestrow::host::interface {

// The texts waiting for one window's socket, bounded in bytes, and how they are packed into frames.
//
// A frame is one WebSocket text message holding either one bridge message (a JSON object) or, when
// several are waiting, a JSON array of them in the order they were queued; the page handles the
// elements in array order.
//
// Stream values (the live session events) may be dropped: past `stream_limit` queued bytes a
// channel's values are dropped, and once the queue has drained to half of that the channel gets a
// gap marker {"chan":N,"gap":<values dropped>} before its next value, so the window knows to reload
// what it missed. Every other message (answers, shell events) is kept; past `hard_limit` queued
// bytes the window is not reading at all and its socket is to be closed.
//
// A browser reads its socket at once and holds what its page has not handled yet, so TCP never
// tells how far behind a page is. A window that reports the frames its page has handled
// (`frames_read`) has its streams bounded by what waits for it and what it was sent and has not
// handled: past `unread_limit` bytes of both its stream values are dropped as above, and the gap
// marker follows once they are down to half of that.
class BridgeOutbox {
  public:
    struct Limits {
        // Stream values beyond this many queued bytes are dropped.
        std::size_t stream_limit = 4 * 1024 * 1024;
        // Queued bytes past which the socket is given up.
        std::size_t hard_limit = 32 * 1024 * 1024;
        // A frame packs messages up to this many bytes (a single larger message goes alone).
        std::size_t frame_limit = 256 * 1024;
        // Bytes queued, or sent and not yet handled, for a page that reports its reads, past which
        // stream values are dropped.
        std::size_t unread_limit = 512 * 1024;
    };

    BridgeOutbox() = default;
    explicit BridgeOutbox(Limits limits) : limits_(limits) {}

    // Queues a message that must arrive; false when the queue is past its hard limit (the message is
    // not queued and the socket should be closed).
    bool push(std::string text);
    // Queues a value of stream channel `channel` already framed as a bridge message, or drops it.
    void push_stream(std::uint64_t channel, std::string text);
    // `lost` values of stream channel `channel` were dropped before they reached the outbox: the
    // channel gets a gap marker as if the outbox had dropped them.
    void mark_lost(std::uint64_t channel, std::uint64_t lost);

    // Whether a value of stream channel `channel` pushed now would be dropped: the channel waits
    // behind a gap marker that is not due yet.
    bool drops_stream_values(std::uint64_t channel) const {
        return gaps_.contains(channel) && !gap_markers_due();
    }
    // Whether gap markers waiting now would go out with the next frame (the window has caught up).
    bool gap_markers_due() const;

    // The next frame, with any gap markers that are due; nothing when nothing waits.
    std::optional<std::string> take_frame();

    // The window reports the frames its page has handled from the next frame on.
    void count_unread_frames() { counts_unread_ = true; }
    // The page has handled its `count` oldest unhandled frames.
    void frames_read(std::uint64_t count);

    std::size_t queued_bytes() const { return queued_bytes_; }
    bool empty() const { return queued_.empty() && gaps_.empty(); }

  private:
    std::optional<std::string> pack_frame();
    void queue_due_gap_markers();
    bool streams_behind(std::size_t more) const;

    Limits limits_{};
    std::deque<std::string> queued_;
    std::size_t queued_bytes_{0};
    // Values dropped per channel since the channel's last queued value.
    std::map<std::uint64_t, std::uint64_t> gaps_;
    bool counts_unread_{false};
    // Sizes of the frames sent and not yet handled, oldest first, and their sum.
    std::deque<std::size_t> unread_frames_;
    std::size_t unread_bytes_{0};
};

}  // namespace kestrow::host::interface
