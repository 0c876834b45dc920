#include "kestrow/utils/broadcast.hpp"

#include "async_test_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <string>
#include <thread>
#include <vector>

namespace kestrow::utils {
namespace {

namespace asio = boost::asio;
using RecvKind = BroadcastRecvError::Kind;
using testing_support::run_task;

std::vector<int> drain_now(Broadcast<int>::Receiver& receiver) {
    std::vector<int> seen;
    for (auto next = receiver.try_recv(); next; next = receiver.try_recv())
        seen.push_back(**next);
    return seen;
}

TEST(Broadcast, EachReceiverSeesWhatWasSentAfterItSubscribed) {
    Broadcast<int> channel(8);
    EXPECT_EQ(channel.send(0), 0u) << "nobody listens yet";
    auto early = channel.subscribe();
    EXPECT_EQ(channel.send(1), 1u);
    auto late = channel.subscribe();
    EXPECT_EQ(channel.send(2), 2u);
    EXPECT_EQ(channel.receiver_count(), 2u);

    EXPECT_EQ(drain_now(early), (std::vector<int>{1, 2}));
    EXPECT_EQ(drain_now(late), (std::vector<int>{2}));
    const auto nothing = early.try_recv();
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(nothing.error().kind, RecvKind::Empty);
}

TEST(Broadcast, ReceiversShareOneStoredValue) {
    Broadcast<std::string> channel(4);
    auto first = channel.subscribe();
    auto second = channel.subscribe();
    channel.send(std::string(1000, 'x'));
    const auto a = first.try_recv();
    const auto b = second.try_recv();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->get(), b->get());
}

TEST(Broadcast, SlowReceiverIsToldHowManyItMissedThenContinues) {
    struct Row {
        const char* name;
        std::size_t capacity;
        int sent;
        std::uint64_t missed;
        std::vector<int> rest;
    };
    const Row rows[] = {
        {"capacity 4, ten sent", 4, 10, 6, {6, 7, 8, 9}},
        {"capacity 1, three sent", 1, 3, 2, {2}},
        {"exactly full is no lag", 4, 4, 0, {0, 1, 2, 3}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Broadcast<int> channel(row.capacity);
        auto receiver = channel.subscribe();
        for (int i = 0; i < row.sent; ++i)
            channel.send(i);
        if (row.missed != 0) {
            const auto lag = receiver.try_recv();
            ASSERT_FALSE(lag.has_value());
            EXPECT_EQ(lag.error().kind, RecvKind::Lagged);
            EXPECT_EQ(lag.error().missed, row.missed);
            EXPECT_EQ(lag.error().to_string(), "lagged(" + std::to_string(row.missed) + ")");
        }
        EXPECT_EQ(drain_now(receiver), row.rest);
    }
}

TEST(Broadcast, CloseLetsReceiversDrainThenEnds) {
    asio::io_context context;
    Broadcast<int> channel(16);
    auto receiver = channel.subscribe();
    channel.send(1);
    channel.send(2);
    channel.close();
    EXPECT_EQ(channel.send(3), 0u) << "nothing is delivered after close";

    const auto seen = run_task(context, [&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        for (;;) {
            auto next = co_await receiver.recv();
            if (!next) {
                out.push_back(next.error().to_string());
                break;
            }
            out.push_back(std::to_string(**next));
        }
        co_return out;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "closed"}));
}

TEST(Broadcast, WaitingReceiverWakesOnSendFromAnotherThreadAndOnClose) {
    asio::io_context context;
    Broadcast<int> channel(64);
    auto receiver = channel.subscribe();
    std::vector<int> got;
    bool closed = false;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            for (;;) {
                auto next = co_await receiver.recv();
                if (!next) {
                    closed = next.error().kind == RecvKind::Closed;
                    co_return;
                }
                got.push_back(**next);
            }
        },
        asio::detached);
    context.poll();  // the receiver is now waiting

    std::jthread producer([sender = channel]() mutable {
        for (int i = 0; i < 10; ++i)
            sender.send(i);
    });
    producer.join();
    channel = Broadcast<int>(1);  // the last sending handle of the first channel goes away
    context.run();

    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(closed);
}

TEST(Broadcast, DroppedReceiverIsNoLongerCounted) {
    Broadcast<int> channel(4);
    {
        auto receiver = channel.subscribe();
        EXPECT_EQ(channel.send(1), 1u);
    }
    EXPECT_EQ(channel.receiver_count(), 0u);
    EXPECT_EQ(channel.send(2), 0u);
}

}  // namespace
}  // namespace kestrow::utils
