#include "kestrow/utils/socket_peek.hpp"

#include "async_test_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace kestrow::utils {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using testing_support::run_task;

// A connected loopback pair: `near` is the side peeked at, `far` the peer.
struct SocketPair {
    asio::io_context context;
    tcp::socket near{context};
    tcp::socket far{context};

    SocketPair() {
        tcp::acceptor listener(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        far.connect(listener.local_endpoint());
        listener.accept(near);
    }
};

// What the peer did before the peek, and what the peek gives: bytes left for the next read, the end of
// the stream, or, when nothing came within the limit, nothing.
TEST(SocketPeek, GivesWhatThePeerSentWithoutTakingIt) {
    struct Row {
        const char* name;
        std::string sent;
        bool closed;
        std::chrono::milliseconds limit;
        std::optional<PeekResult> expected;
    };
    const std::array rows{
        Row{"bytes waiting", "GET / HTTP/1.1\r\n", false, 1h, PeekResult(boost::system::error_code(), 16)},
        Row{"bytes and then the end", "\x16\x03\x01", true, 1h, PeekResult(boost::system::error_code(), 3)},
        Row{"the end alone", "", true, 1h, PeekResult(asio::error::eof, 0)},
        Row{"nothing within the limit", "", false, 20ms, std::nullopt},
    };
    for (const auto& row : rows) {
        SocketPair pair;
        if (!row.sent.empty())
            asio::write(pair.far, asio::buffer(row.sent));
        if (row.closed)
            pair.far.shutdown(tcp::socket::shutdown_send);
        std::array<char, 64> buffer{};
        const auto peeked = run_task(pair.context, peek_within(pair.near, asio::buffer(buffer), row.limit));
        EXPECT_EQ(peeked, row.expected) << row.name;
        if (!row.sent.empty()) {
            std::string read(row.sent.size(), '\0');
            asio::read(pair.near, asio::buffer(read));
            EXPECT_EQ(read, row.sent) << row.name << ": the peeked bytes stay for the reader";
        }
    }
}

// Bytes that come after the peek began are waited for.
TEST(SocketPeek, WaitsForBytesThatComeLater) {
    SocketPair pair;
    EXPECT_FALSE(peek_waiting(pair.near, asio::buffer(std::array<char, 8>{}.data(), 8)));
    std::array<char, 8> buffer{};
    auto peek_then_send = [&]() -> asio::awaitable<std::optional<PeekResult>> {
        asio::post(pair.context, [&] { asio::write(pair.far, asio::buffer(std::string_view("late"))); });
        co_return co_await peek_within(pair.near, asio::buffer(buffer), 1h);
    };
    EXPECT_EQ(run_task(pair.context, peek_then_send),
              (std::optional<PeekResult>{PeekResult(boost::system::error_code(), 4)}));
}

}  // namespace
}  // namespace kestrow::utils
