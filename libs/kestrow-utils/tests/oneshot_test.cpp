#include "kestrow/utils/oneshot.hpp"

#include "async_test_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kestrow::utils {
namespace {

namespace asio = boost::asio;
using testing_support::run_task;

TEST(Oneshot, ValueSentFromAnotherThreadReachesTheWaitingReceiver) {
    asio::io_context context;
    auto [sender, receiver] = make_oneshot<std::string>();
    std::optional<std::expected<std::string, OneshotError>> result;
    asio::co_spawn(
        context, [&]() -> asio::awaitable<void> { result = co_await receiver.receive(); }, asio::detached);
    context.poll();
    EXPECT_FALSE(result.has_value());

    std::jthread([&sender] { EXPECT_TRUE(sender.send("decision")); }).join();
    context.run();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, "decision");
}

TEST(Oneshot, DroppedSenderWakesTheReceiverWithAnError) {
    asio::io_context context;
    auto [sender, receiver] = make_oneshot<int>();
    std::optional<std::expected<int, OneshotError>> result;
    asio::co_spawn(
        context, [&]() -> asio::awaitable<void> { result = co_await receiver.receive(); }, asio::detached);
    context.poll();
    { auto gone = std::move(sender); }
    context.run();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), OneshotError::SenderDropped);
}

TEST(Oneshot, SendAfterReceiverDroppedFailsAndSecondSendIsRefused) {
    {
        auto [sender, receiver] = make_oneshot<std::unique_ptr<int>>();
        { auto gone = std::move(receiver); }
        EXPECT_TRUE(sender.is_closed());
        EXPECT_FALSE(sender.send(std::make_unique<int>(1)));
    }
    {
        asio::io_context context;
        auto [sender, receiver] = make_oneshot<int>();
        EXPECT_FALSE(sender.is_closed());
        EXPECT_TRUE(sender.send(1));
        EXPECT_FALSE(sender.send(2));
        const auto first = run_task(context, receiver.receive());
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(*first, 1);
        const auto again = receiver.try_receive();
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->error(), OneshotError::AlreadyReceived);
    }
}

}  // namespace
}  // namespace kestrow::utils
