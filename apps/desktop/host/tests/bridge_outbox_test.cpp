#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface/bridge_outbox.hpp"

namespace kestrow::host::interface {
namespace {

std::vector<std::string> drain(BridgeOutbox& outbox) {
    std::vector<std::string> frames;
    while (auto frame = outbox.take_frame()) {
        frames.push_back(std::move(*frame));
    }
    return frames;
}

std::string value_message(int n) {
    return R"({"chan":3,"value":)" + std::to_string(n) + "}";
}

TEST(BridgeOutboxTest, OneWaitingMessageIsItsOwnFrameAndSeveralGoInOneArrayInOrder) {
    BridgeOutbox outbox;
    ASSERT_TRUE(outbox.push(R"({"id":1,"ok":null})"));
    EXPECT_EQ(drain(outbox), std::vector<std::string>{R"({"id":1,"ok":null})"});

    ASSERT_TRUE(outbox.push(R"({"id":2,"ok":null})"));
    outbox.push_stream(3, value_message(1));
    outbox.push_stream(3, value_message(2));
    EXPECT_EQ(drain(outbox),
              std::vector<std::string>{R"([{"id":2,"ok":null},{"chan":3,"value":1},{"chan":3,"value":2}])"});
    EXPECT_EQ(outbox.queued_bytes(), 0u);
}

TEST(BridgeOutboxTest, FramesStayWithinTheirLimit) {
    BridgeOutbox outbox({.stream_limit = 1 << 20, .hard_limit = 1 << 20, .frame_limit = 64});
    for (int n = 0; n < 10; ++n) {
        outbox.push_stream(3, value_message(n));  // 19 bytes each
    }
    const auto frames = drain(outbox);
    EXPECT_EQ(frames.size(), 4u);
    std::string joined;
    for (const auto& frame : frames) {
        EXPECT_LE(frame.size(), 64u) << frame;
        joined += frame;
    }
    // Every value arrives once, in order.
    std::size_t at = 0;
    for (int n = 0; n < 10; ++n) {
        at = joined.find(value_message(n), at);
        ASSERT_NE(at, std::string::npos) << n;
    }
}

TEST(BridgeOutboxTest, AStreamThatFallsBehindGetsOneGapMarkerBeforeItsNextValue) {
    BridgeOutbox outbox({.stream_limit = 40, .hard_limit = 1000, .frame_limit = 1000});
    outbox.push_stream(3, value_message(1));         // 19 bytes: queued
    outbox.push_stream(3, value_message(2));         // 38 bytes: queued
    outbox.push_stream(3, value_message(3));         // over the limit: dropped
    outbox.push_stream(3, value_message(4));         // behind the gap: dropped
    EXPECT_TRUE(outbox.push(R"({"id":7,"ok":1})"));  // answers are kept whatever the streams do
    EXPECT_EQ(drain(outbox),
              (std::vector<std::string>{R"([{"chan":3,"value":1},{"chan":3,"value":2},{"id":7,"ok":1}])",
                                        R"({"chan":3,"gap":2})"}));
    outbox.push_stream(3, value_message(5));
    EXPECT_EQ(drain(outbox), std::vector<std::string>{value_message(5)});
}

TEST(BridgeOutboxTest, ValuesLostBeforeTheOutboxCountInTheGapMarkerBeforeTheNextValue) {
    BridgeOutbox outbox({.stream_limit = 100, .hard_limit = 1000, .frame_limit = 1000});
    outbox.push_stream(3, value_message(1));
    outbox.mark_lost(3, 5);
    outbox.push_stream(3, value_message(7));
    EXPECT_EQ(
        drain(outbox),
        (std::vector<std::string>{R"([{"chan":3,"value":1},{"chan":3,"gap":5},{"chan":3,"value":7}])"}));
    // A loss with nothing after it still reaches the window with the next frame.
    outbox.mark_lost(3, 2);
    EXPECT_EQ(drain(outbox), std::vector<std::string>{R"({"chan":3,"gap":2})"});
}

TEST(BridgeOutboxTest, APageThatReportsItsReadsGetsStreamValuesOnlyWhileItKeepsUp) {
    BridgeOutbox outbox({.stream_limit = 1000, .hard_limit = 1000, .frame_limit = 20, .unread_limit = 40});
    outbox.count_unread_frames();
    outbox.push_stream(3, value_message(1));     // 19 bytes waiting
    outbox.push_stream(3, value_message(2));     // 38
    outbox.push_stream(3, value_message(3));     // 57: past the limit, dropped
    EXPECT_TRUE(outbox.drops_stream_values(3));  // a sender need not even make the next value
    EXPECT_FALSE(outbox.drops_stream_values(4));
    EXPECT_EQ(drain(outbox), (std::vector<std::string>{value_message(1), value_message(2)}));
    outbox.push_stream(3, value_message(4));         // sent and not handled: still dropped
    EXPECT_TRUE(outbox.push(R"({"id":7,"ok":1})"));  // answers go out whatever the page has handled
    EXPECT_EQ(drain(outbox), std::vector<std::string>{R"({"id":7,"ok":1})"});
    outbox.frames_read(1);  // 19 + 16 bytes still unhandled: not down to half the limit
    EXPECT_EQ(drain(outbox), std::vector<std::string>{});
    EXPECT_TRUE(outbox.drops_stream_values(3));
    outbox.frames_read(5);                        // more than were sent: everything handled
    EXPECT_FALSE(outbox.drops_stream_values(3));  // the gap marker goes out with the next value
    EXPECT_EQ(drain(outbox), std::vector<std::string>{R"({"chan":3,"gap":2})"});
    outbox.frames_read(1);
    outbox.push_stream(3, value_message(5));
    EXPECT_EQ(drain(outbox), std::vector<std::string>{value_message(5)});
}

TEST(BridgeOutboxTest, AWindowThatDoesNotReportItsReadsIsBoundedByTheQueueAlone) {
    BridgeOutbox outbox({.stream_limit = 1000, .hard_limit = 1000, .frame_limit = 20, .unread_limit = 40});
    for (int n = 1; n <= 5; ++n) {
        outbox.push_stream(3, value_message(n));
    }
    EXPECT_EQ(drain(outbox).size(), 5u);
}

TEST(BridgeOutboxTest, AWindowThatReadsNothingIsRefusedPastTheHardLimit) {
    BridgeOutbox outbox({.stream_limit = 10, .hard_limit = 100, .frame_limit = 1000});
    const std::string answer(30, 'x');
    EXPECT_TRUE(outbox.push(answer));
    EXPECT_TRUE(outbox.push(answer));
    EXPECT_TRUE(outbox.push(answer));
    EXPECT_FALSE(outbox.push(answer));
    EXPECT_EQ(outbox.queued_bytes(), 90u);
}

}  // namespace
}  // namespace kestrow::host::interface
