#include "interface/bridge_outbox.hpp"

#include <fmt/format.h>

namespace kestrow::host::interface {

bool BridgeOutbox::push(std::string text) {
    if (queued_bytes_ + text.size() > limits_.hard_limit) {
        return false;
    }
    queued_bytes_ += text.size();
    queued_.push_back(std::move(text));
    return true;
}

void BridgeOutbox::push_stream(std::uint64_t channel, std::string text) {
    queue_due_gap_markers();
    const auto gap = gaps_.find(channel);
    // Once a value is dropped, the channel's later values wait behind its gap marker.
    if (gap != gaps_.end() || streams_behind(text.size())) {
        ++gaps_[channel];
        return;
    }
    queued_bytes_ += text.size();
    queued_.push_back(std::move(text));
}

void BridgeOutbox::mark_lost(std::uint64_t channel, std::uint64_t lost) {
    gaps_[channel] += lost;
}

bool BridgeOutbox::streams_behind(std::size_t more) const {
    const std::size_t waiting = queued_bytes_ + more;
    return waiting > limits_.stream_limit ||
           (counts_unread_ && waiting + unread_bytes_ > limits_.unread_limit);
}

void BridgeOutbox::frames_read(std::uint64_t count) {
    for (; count > 0 && !unread_frames_.empty(); --count) {
        unread_bytes_ -= unread_frames_.front();
        unread_frames_.pop_front();
    }
}

bool BridgeOutbox::gap_markers_due() const {
    return queued_bytes_ <= limits_.stream_limit / 2 &&
           !(counts_unread_ && queued_bytes_ + unread_bytes_ > limits_.unread_limit / 2);
}

void BridgeOutbox::queue_due_gap_markers() {
    if (gaps_.empty() || !gap_markers_due()) {
        return;
    }
    for (const auto& [channel, dropped] : gaps_) {
        auto marker = fmt::format(R"({{"chan":{},"gap":{}}})", channel, dropped);
        queued_bytes_ += marker.size();
        queued_.push_back(std::move(marker));
    }
    gaps_.clear();
}

std::optional<std::string> BridgeOutbox::take_frame() {
    auto frame = pack_frame();
    if (frame && counts_unread_) {
        unread_frames_.push_back(frame->size());
        unread_bytes_ += frame->size();
    }
    return frame;
}

std::optional<std::string> BridgeOutbox::pack_frame() {
    queue_due_gap_markers();
    if (queued_.empty()) {
        return std::nullopt;
    }
    std::string first = std::move(queued_.front());
    queued_.pop_front();
    queued_bytes_ -= first.size();
    if (queued_.empty() || first.size() + queued_.front().size() + 3 > limits_.frame_limit) {
        return first;
    }
    std::string frame;
    frame.reserve(limits_.frame_limit);
    frame += '[';
    frame += first;
    while (!queued_.empty() && frame.size() + queued_.front().size() + 2 <= limits_.frame_limit) {
        frame += ',';
        frame += queued_.front();
        queued_bytes_ -= queued_.front().size();
        queued_.pop_front();
    }
    frame += ']';
    return frame;
}

}  // namespace kestrow::host::interface
