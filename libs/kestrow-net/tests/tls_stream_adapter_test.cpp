#include "kestrow/net/tls_stream_adapter.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tls_test_support.hpp"

namespace kestrow::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

TEST(AnyByteStream, PlainTcpPassesBytesAndFlushesAtOnce) {
    net_testing::IoThread io;
    tcp::acceptor acceptor(io.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto received = io.run([](tcp::acceptor& server) -> asio::awaitable<std::string> {
        tcp::socket client(co_await asio::this_coro::executor);
        co_await client.async_connect(server.local_endpoint(), asio::use_awaitable);
        AnyByteStream accepted(co_await server.async_accept(asio::use_awaitable));
        AnyByteStream sender(std::move(client));
        EXPECT_FALSE(sender.is_tls());
        co_await asio::async_write(sender, asio::buffer(std::string("ping")), asio::use_awaitable);
        co_await sender.flush();
        const auto shut = co_await sender.shutdown();
        EXPECT_FALSE(shut) << shut.message();
        std::string data(4, '\0');
        co_await asio::async_read(accepted, asio::buffer(data), asio::use_awaitable);
        co_return data;
    }(acceptor));
    EXPECT_EQ(received, "ping");
}

TEST(AnyByteStream, CountsTheBytesMovedEachWayUntilTaken) {
    net_testing::IoThread io;
    tcp::acceptor acceptor(io.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto taken = io.run([](tcp::acceptor& server) -> asio::awaitable<std::vector<TransferredBytes>> {
        tcp::socket client(co_await asio::this_coro::executor);
        co_await client.async_connect(server.local_endpoint(), asio::use_awaitable);
        AnyByteStream accepted(co_await server.async_accept(asio::use_awaitable));
        AnyByteStream stream(std::move(client));
        std::vector<TransferredBytes> seen;
        co_await asio::async_write(stream, asio::buffer(std::string("request")), asio::use_awaitable);
        co_await asio::async_write(accepted, asio::buffer(std::string("answer!!!")), asio::use_awaitable);
        std::string answer(9, '\0');
        co_await asio::async_read(stream, asio::buffer(answer), asio::use_awaitable);
        seen.push_back(stream.take_transferred());
        seen.push_back(stream.take_transferred());
        stream.count_read(20);
        seen.push_back(stream.take_transferred());
        co_return seen;
    }(acceptor));
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].written, 7u);
    EXPECT_EQ(taken[0].read, 9u);
    EXPECT_EQ(taken[1].written, 0u);
    EXPECT_EQ(taken[1].read, 0u);
    EXPECT_EQ(taken[2].read, 20u);
}

// Counting leaves the operation's cancellation to its caller: a read raced against a timer ends
// when the timer wins, not when the peer closes much later.
TEST(AnyByteStream, ACountedReadIsCancelledLikeAnyOther) {
    using namespace asio::experimental::awaitable_operators;
    net_testing::IoThread io;
    tcp::acceptor acceptor(io.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const bool peer_closed_first = io.run([](tcp::acceptor& server) -> asio::awaitable<bool> {
        const auto executor = co_await asio::this_coro::executor;
        tcp::socket client(executor);
        co_await client.async_connect(server.local_endpoint(), asio::use_awaitable);
        auto accepted = std::make_shared<tcp::socket>(co_await server.async_accept(asio::use_awaitable));
        // Should the cancellation not reach the read, the peer's close ends it after two seconds.
        auto closed = std::make_shared<bool>(false);
        auto closer = std::make_shared<asio::steady_timer>(executor, std::chrono::seconds(2));
        closer->async_wait([accepted, closer, closed](boost::system::error_code error) {
            if (!error) {
                *closed = true;
                accepted->close();
            }
        });
        AnyByteStream stream(std::move(client));
        asio::steady_timer limit(executor, std::chrono::milliseconds(50));
        char byte = 0;
        co_await (stream.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable)) ||
                  limit.async_wait(asio::as_tuple(asio::use_awaitable)));
        const bool peer_closed = *closed;
        closer->cancel();
        co_return peer_closed;
    }(acceptor));
    EXPECT_FALSE(peer_closed_first);
}

}  // namespace
}  // namespace kestrow::net
