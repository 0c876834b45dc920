#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <string>

#include "kestrow/net/tunnel.hpp"
#include "net_test_support.hpp"

namespace kestrow::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A connected pair of loopback sockets: `outer` is the test's peer, `inner` the tunnel's side.
struct SocketPair {
    tcp::socket outer;
    tcp::socket inner;
};

SocketPair make_pair(asio::io_context& io) {
    auto acceptor = net_testing::loopback_acceptor(io);
    tcp::socket outer(io);
    outer.connect(acceptor.local_endpoint());
    tcp::socket inner = acceptor.accept();
    return {std::move(outer), std::move(inner)};
}

// Sends `data`, half-closes, then reads everything the other side sends until it ends.
asio::awaitable<std::string> peer(tcp::socket& socket, std::string data) {
    co_await asio::async_write(socket, asio::buffer(data), asio::use_awaitable);
    socket.shutdown(tcp::socket::shutdown_send);
    std::string received;
    std::array<char, 4096> piece{};
    while (true) {
        auto [ec, n] =
            co_await socket.async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
        received.append(piece.data(), n);
        if (ec)
            break;
    }
    co_return received;
}

struct Outcome {
    utils::Result<TunnelCounts> counts;
    std::string first_received;
    std::string second_received;
};

template <class Stream>
Outcome relay_both(asio::io_context& io, Stream& first_inner, Stream& second_inner, SocketPair& first,
                   SocketPair& second, std::string first_sends, std::string second_sends) {
    auto first_peer = asio::co_spawn(io, peer(first.outer, std::move(first_sends)), asio::use_future);
    auto second_peer = asio::co_spawn(io, peer(second.outer, std::move(second_sends)), asio::use_future);
    auto counts = net_testing::run(io, tunnel_streams(first_inner, second_inner));
    return {std::move(counts), first_peer.get(), second_peer.get()};
}

TEST(TunnelTest, RelaysBothWaysAndCountsBytes) {
    asio::io_context io;
    auto first = make_pair(io);
    auto second = make_pair(io);
    const std::string big(100000, 'x');
    const net_testing::LogCapture log;
    auto outcome = relay_both(io, first.inner, second.inner, first, second, big, "hello");
    ASSERT_TRUE(outcome.counts.has_value()) << outcome.counts.error().to_string();
    EXPECT_EQ(*outcome.counts, TunnelCounts(100000, 5));
    EXPECT_EQ(outcome.second_received, big);
    EXPECT_EQ(outcome.first_received, "hello");
    EXPECT_TRUE(log.contains("Tunnel closed: 100000 bytes forward, 5 bytes backward")) << log.text();
}

TEST(TunnelTest, AnEarlyCloseHalfClosesOnlyThatDirection) {
    asio::io_context io;
    auto first = make_pair(io);
    auto second = make_pair(io);
    // The second peer ends at once; the first keeps sending afterwards and still gets through.
    auto outcome = relay_both(io, first.inner, second.inner, first, second, std::string(20000, 'y'), "");
    ASSERT_TRUE(outcome.counts.has_value());
    EXPECT_EQ(*outcome.counts, TunnelCounts(20000, 0));
    EXPECT_EQ(outcome.first_received, "");
    EXPECT_EQ(outcome.second_received.size(), 20000u);
}

TEST(TunnelTest, AResetAfterTheOtherDirectionEndedFailsTheTunnel) {
    asio::io_context io;
    auto first = make_pair(io);
    auto second = make_pair(io);
    auto scenario = [&]() -> asio::awaitable<void> {
        // The second peer finishes cleanly; the first waits for that end and then resets.
        second.outer.shutdown(tcp::socket::shutdown_send);
        std::array<char, 16> piece{};
        auto [ec, n] =
            co_await first.outer.async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
        EXPECT_EQ(ec, asio::error::eof);
        (void)n;
        first.outer.set_option(asio::socket_base::linger(true, 0));
        first.outer.close();
    };
    asio::co_spawn(io, scenario(), asio::detached);
    const auto counts = net_testing::run(io, tunnel_streams(first.inner, second.inner));
    ASSERT_FALSE(counts.has_value());
    EXPECT_EQ(counts.error().kind(), utils::HttpError::Kind::ConnectionFailed);
    EXPECT_TRUE(counts.error().message().starts_with("Tunnel failed: ")) << counts.error().message();
}

TEST(TunnelTest, APeerThatClosedWhollyBeforeTheOtherSideEndedIsANormalEnd) {
    asio::io_context io;
    auto first = make_pair(io);
    auto second = make_pair(io);
    std::string second_received;
    auto scenario = [&]() -> asio::awaitable<void> {
        // The first peer sends its request and closes its socket whole, as a client does once it has
        // what it wanted. The second answers a last word after that end, which the first peer's
        // system refuses with a reset, and then ends too.
        co_await asio::async_write(first.outer, asio::buffer(std::string("request")), asio::use_awaitable);
        first.outer.close();
        std::array<char, 64> piece{};
        while (true) {
            auto [ec, n] = co_await second.outer.async_read_some(asio::buffer(piece),
                                                                 asio::as_tuple(asio::use_awaitable));
            second_received.append(piece.data(), n);
            if (ec)
                break;
        }
        co_await asio::async_write(second.outer, asio::buffer(std::string("bye")), asio::use_awaitable);
        asio::steady_timer pause(io, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::use_awaitable);
        second.outer.close();
    };
    asio::co_spawn(io, scenario(), asio::detached);
    const auto counts = net_testing::run(io, tunnel_streams(first.inner, second.inner));
    ASSERT_TRUE(counts.has_value()) << counts.error().to_string();
    EXPECT_EQ(*counts, TunnelCounts(7, 3));
    EXPECT_EQ(second_received, "request");
}

TEST(TunnelTest, WorksOverTheStreamAdapter) {
    asio::io_context io;
    auto first = make_pair(io);
    auto second = make_pair(io);
    AnyByteStream first_adapter(std::move(first.inner));
    AnyByteStream second_adapter(std::move(second.inner));
    auto outcome = relay_both(io, first_adapter, second_adapter, first, second, "ping", "pong!");
    ASSERT_TRUE(outcome.counts.has_value()) << outcome.counts.error().to_string();
    EXPECT_EQ(*outcome.counts, TunnelCounts(4, 5));
    EXPECT_EQ(outcome.first_received, "pong!");
    EXPECT_EQ(outcome.second_received, "ping");
}

}  // namespace
}  // namespace kestrow::net
