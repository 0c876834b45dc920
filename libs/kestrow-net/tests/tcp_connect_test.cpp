#include "kestrow/net/tcp_connect.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net_test_support.hpp"

namespace kestrow::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// When the peer speaks on a connection connect_in_order opened, relative to the proxy's first read.
struct TcpConnectSpeakCase {
    std::string_view name;
    bool peer_speaks_first;                  // before the proxy writes anything
    std::chrono::milliseconds peer_delay;    // the peer's pause before it speaks
    std::chrono::milliseconds reader_delay;  // the proxy's pause before its first read
};

constexpr std::array kTcpConnectSpeakCases{
    TcpConnectSpeakCase{"AnswerAfterTheRequest", false, 0ms, 0ms},
    TcpConnectSpeakCase{"SlowAnswerAfterTheRequest", false, 50ms, 0ms},
    TcpConnectSpeakCase{"GreetingWaitingBeforeTheFirstRead", true, 0ms, 100ms},
    TcpConnectSpeakCase{"GreetingWhileTheFirstReadWaits", true, 50ms, 0ms},
};

asio::awaitable<void> tcp_connect_pause(std::chrono::milliseconds how_long) {
    if (how_long == 0ms)
        co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, how_long);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> tcp_connect_peer(tcp::acceptor& acceptor, TcpConnectSpeakCase speak) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    if (!speak.peer_speaks_first) {
        std::array<char, 7> request{};
        co_await asio::async_read(socket, asio::buffer(request), asio::use_awaitable);
    }
    co_await tcp_connect_pause(speak.peer_delay);
    co_await asio::async_write(socket, asio::buffer(std::string_view("answer")), asio::use_awaitable);
    std::array<char, 16> rest{};
    co_await socket.async_read_some(asio::buffer(rest), asio::as_tuple(asio::use_awaitable));
}

// Connects, writes the request when the peer waits for one, and reads until the peer's end.
asio::awaitable<std::string> tcp_connect_client(tcp::endpoint peer, TcpConnectSpeakCase speak) {
    // Built first: g++ 12 mishandles co_await on a call with a braced argument.
    std::vector<tcp::endpoint> addresses(1, peer);
    auto connected = co_await connect_in_order(std::move(addresses), 5s);
    if (!connected)
        co_return "connect failed: " + connected.error().error_text;
    auto& socket = connected->first;
    if (!speak.peer_speaks_first)
        co_await asio::async_write(socket, asio::buffer(std::string_view("request")), asio::use_awaitable);
    co_await tcp_connect_pause(speak.reader_delay);
    std::string text;
    std::array<char, 16> piece{};
    for (;;) {
        auto [error, n] =
            co_await socket.async_read_some(asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
        text.append(piece.data(), n);
        // The whole answer is in: the peer may close now.
        if (n != 0 && text == "answer")
            socket.shutdown(tcp::socket::shutdown_send);
        if (error) {
            text += error == asio::error::eof ? "|eof" : "|" + error.message();
            co_return text;
        }
    }
}

// Whatever the order of the first bytes, the connection hands over all of them and then the peer's end.
TEST(TcpConnect, TheConnectedSocketReadsWhatThePeerSendsWhenever) {
    for (const auto& speak : kTcpConnectSpeakCases) {
        SCOPED_TRACE(speak.name);
        asio::io_context io;
        auto acceptor = net_testing::loopback_acceptor(io);
        asio::co_spawn(io, tcp_connect_peer(acceptor, speak), asio::detached);
        const auto received = net_testing::run(io, tcp_connect_client(acceptor.local_endpoint(), speak));
        EXPECT_EQ(received, "answer|eof");
    }
}

}  // namespace
}  // namespace kestrow::net
