#include "kestrow/net/peer_watch.hpp"
#include "kestrow/net/tls_stream_adapter.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>

#include "net_test_support.hpp"

namespace kestrow::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// A connected pair of loopback sockets: `watched` is the proxy's end, `far` the peer's.
struct PeerWatchPair {
    explicit PeerWatchPair(asio::io_context& io) : watched(io), far(io) {
        auto acceptor = net_testing::loopback_acceptor(io);
        far.connect(acceptor.local_endpoint());
        acceptor.accept(watched);
    }
    tcp::socket watched;
    tcp::socket far;
};

// What happened to an operation the watch guards.
struct PeerWatchGuarded {
    bool aborted = false;
    bool finished = false;
};

// Waits `wait` unless cancelled, then gives 5.
asio::awaitable<int> peer_watch_wait(PeerWatchGuarded& seen, std::chrono::milliseconds wait) {
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    try {
        co_await timer.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error& error) {
        seen.aborted = error.code() == asio::error::operation_aborted;
        throw;
    }
    seen.finished = true;
    co_return 5;
}

// What the peer does while the operation runs.
enum class PeerMove { Stays, Closes, Resets, SendsBytes, SendsBytesThenCloses };

struct PeerWatchCase {
    const char* name;
    PeerMove move;
    std::chrono::milliseconds operation;
    bool gone;
};

constexpr PeerWatchCase kPeerWatchCases[] = {
    {"an operation that ends first gives its value", PeerMove::Stays, 1ms, false},
    {"a peer that closes ends a long operation", PeerMove::Closes, 3600s, true},
    {"a peer that resets ends a long operation", PeerMove::Resets, 3600s, true},
    {"bytes from the peer leave the operation running", PeerMove::SendsBytes, 50ms, false},
    // A TLS client that leaves sends its close alert before its end of stream.
    {"a peer that closes after sending bytes ends a long operation", PeerMove::SendsBytesThenCloses, 3600s,
     true},
};

class PeerWatchTable : public ::testing::TestWithParam<PeerWatchCase> {};

TEST_P(PeerWatchTable, GuardsTheOperation) {
    const auto& row = GetParam();
    for (const bool through_adapter : {false, true}) {
        SCOPED_TRACE(through_adapter ? "through the stream adapter" : "on the socket");
        asio::io_context io;
        PeerWatchPair pair(io);
        std::optional<AnyByteStream> adapter;
        if (through_adapter)
            adapter.emplace(std::move(pair.watched));
        PeerWatchGuarded seen;
        auto peer_moves = [&]() -> asio::awaitable<void> {
            switch (row.move) {
                case PeerMove::Stays:
                    break;
                case PeerMove::Closes:
                    pair.far.shutdown(tcp::socket::shutdown_send);
                    break;
                case PeerMove::Resets:
                    pair.far.set_option(asio::socket_base::linger(true, 0));
                    pair.far.close();
                    break;
                case PeerMove::SendsBytes:
                    co_await asio::async_write(pair.far, asio::buffer("GET", 3), asio::use_awaitable);
                    break;
                case PeerMove::SendsBytesThenCloses: {
                    co_await asio::async_write(pair.far, asio::buffer("bye", 3), asio::use_awaitable);
                    asio::steady_timer pause(co_await asio::this_coro::executor, 50ms);
                    co_await pause.async_wait(asio::use_awaitable);
                    pair.far.shutdown(tcp::socket::shutdown_send);
                    break;
                }
            }
        };
        auto guarded = [&]() -> asio::awaitable<std::optional<int>> {
            asio::co_spawn(co_await asio::this_coro::executor, peer_moves(), asio::detached);
            if (adapter)
                co_return co_await unless_peer_gone(peer_watch_wait(seen, row.operation), *adapter);
            co_return co_await unless_peer_gone(peer_watch_wait(seen, row.operation), pair.watched);
        };
        const auto outcome = net_testing::run(io, guarded());
        EXPECT_EQ(outcome.has_value(), !row.gone);
        if (outcome) {
            EXPECT_EQ(*outcome, 5);
        }
        // A cancelled operation has unwound by the time the watch returns.
        EXPECT_EQ(seen.aborted, row.gone);
        EXPECT_EQ(seen.finished, !row.gone);
    }
}

INSTANTIATE_TEST_SUITE_P(PeerWatch, PeerWatchTable, ::testing::ValuesIn(kPeerWatchCases),
                         [](const auto& case_info) { return std::to_string(case_info.index); });

TEST(PeerWatch, ExceptionsOfTheOperationPropagate) {
    asio::io_context io;
    PeerWatchPair pair(io);
    auto failing = []() -> asio::awaitable<int> {
        throw std::runtime_error("inner failure");
        co_return 0;
    };
    EXPECT_THROW(net_testing::run(io, unless_peer_gone(failing(), pair.watched)), std::runtime_error);
}

// A race the caller runs around the watch cancels the operation inside it.
TEST(PeerWatch, CancellingTheCallerCancelsTheOperation) {
    asio::io_context io;
    PeerWatchPair pair(io);
    PeerWatchGuarded seen;
    auto raced = [&]() -> asio::awaitable<std::size_t> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer soon(co_await asio::this_coro::executor, 10ms);
        const auto winner = co_await (unless_peer_gone(peer_watch_wait(seen, 3600s), pair.watched) ||
                                      soon.async_wait(asio::as_tuple(asio::use_awaitable)));
        co_return winner.index();
    };
    EXPECT_EQ(net_testing::run(io, raced()), 1u);
    EXPECT_TRUE(seen.aborted);
    EXPECT_FALSE(seen.finished);
}

// The socket is left as it was: after a guarded operation ended, the peer's bytes are still there to
// read and a second watch works as the first.
TEST(PeerWatch, LeavesTheSocketUntouchedAfterwards) {
    asio::io_context io;
    PeerWatchPair pair(io);
    PeerWatchGuarded first;
    EXPECT_EQ(net_testing::run(io, unless_peer_gone(peer_watch_wait(first, 1ms), pair.watched)),
              std::optional<int>(5));
    asio::write(pair.far, asio::buffer("xy", 2));
    PeerWatchGuarded second;
    EXPECT_EQ(net_testing::run(io, unless_peer_gone(peer_watch_wait(second, 20ms), pair.watched)),
              std::optional<int>(5));
    char read[2] = {};
    EXPECT_EQ(asio::read(pair.watched, asio::buffer(read)), 2u);
    EXPECT_EQ(std::string(read, 2), "xy");
}

}  // namespace
}  // namespace kestrow::net
