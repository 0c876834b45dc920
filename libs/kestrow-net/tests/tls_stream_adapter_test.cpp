#include "kestrow/net/tls_stream_adapter.hpp"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "test_support.hpp"

namespace kestrow::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

TEST(TlsStreamAdapter, PlainTcpPassesBytesAndFlushesAtOnce) {
    testing::IoThread io;
    tcp::acceptor acceptor(io.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto received = io.run([](tcp::acceptor& server) -> asio::awaitable<std::string> {
        tcp::socket client(co_await asio::this_coro::executor);
        co_await client.async_connect(server.local_endpoint(), asio::use_awaitable);
        TlsStreamAdapter accepted(co_await server.async_accept(asio::use_awaitable));
        TlsStreamAdapter sender(std::move(client));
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

}  // namespace
}  // namespace kestrow::net
