#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "kestrow/core/sni_peek.hpp"
#include "run_task.hpp"

namespace kestrow::core {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

void put16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// A minimal TLS 1.2-style ClientHello record, with a server_name extension when a name is given.
std::vector<std::uint8_t> client_hello(const std::optional<std::string>& server_name) {
    std::vector<std::uint8_t> extensions;
    if (server_name) {
        std::vector<std::uint8_t> list;
        list.push_back(0);  // host_name
        put16(list, server_name->size());
        list.insert(list.end(), server_name->begin(), server_name->end());
        put16(extensions, 0x0000);
        put16(extensions, list.size() + 2);
        put16(extensions, list.size());
        extensions.insert(extensions.end(), list.begin(), list.end());
    }
    // The version, then 32 bytes of random.
    std::vector<std::uint8_t> body(2 + 32, 0x11);
    body[0] = 0x03;
    body[1] = 0x03;
    body.push_back(0);  // session id
    put16(body, 2);     // cipher suites
    body.insert(body.end(), {0x13, 0x01});
    body.insert(body.end(), {0x01, 0x00});  // compression: null
    put16(body, extensions.size());
    body.insert(body.end(), extensions.begin(), extensions.end());

    std::vector<std::uint8_t> handshake = {0x01, 0x00};
    put16(handshake, body.size());
    handshake.insert(handshake.end(), body.begin(), body.end());

    std::vector<std::uint8_t> record = {0x16, 0x03, 0x01};
    put16(record, handshake.size());
    record.insert(record.end(), handshake.begin(), handshake.end());
    return record;
}

struct PeekOutcome {
    utils::Result<std::optional<std::string>> sni;
    std::vector<std::uint8_t> read_afterwards;
};

// A loopback client sends `bytes` and half-closes; the server side peeks, then reads everything.
PeekOutcome peek_over_loopback(const std::vector<std::uint8_t>& bytes) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    asio::write(client, asio::buffer(bytes));
    client.shutdown(tcp::socket::shutdown_send);

    return testing::run_task(io, [&]() -> asio::awaitable<PeekOutcome> {
        auto sni = co_await extract_sni(server);
        PeekOutcome outcome{std::move(sni), std::vector<std::uint8_t>(bytes.size())};
        co_await asio::async_read(server, asio::buffer(outcome.read_afterwards), asio::use_awaitable);
        co_return outcome;
    }());
}

TEST(ExtractSni, FindsTheServerNameWithoutConsumingBytes) {
    const auto hello = client_hello("example.test");
    const PeekOutcome outcome = peek_over_loopback(hello);
    ASSERT_TRUE(outcome.sni) << outcome.sni.error().to_string();
    EXPECT_EQ(*outcome.sni, "example.test");
    EXPECT_EQ(outcome.read_afterwards, hello);
}

TEST(ExtractSni, NoServerNameExtensionGivesNothing) {
    const auto hello = client_hello(std::nullopt);
    const PeekOutcome outcome = peek_over_loopback(hello);
    ASSERT_TRUE(outcome.sni) << outcome.sni.error().to_string();
    EXPECT_EQ(*outcome.sni, std::nullopt);
    EXPECT_EQ(outcome.read_afterwards, hello);
}

TEST(ExtractSni, PeerThatClosesWithoutDataFailsAsHandshakeError) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    client.close();
    const auto sni = testing::run_task(io, extract_sni(server));
    ASSERT_FALSE(sni);
    EXPECT_EQ(sni.error().kind(), utils::HttpError::Kind::TlsHandshakeFailed);
    EXPECT_TRUE(sni.error().to_string().starts_with("TLS handshake failed: Failed to peek ClientHello: "))
        << sni.error().to_string();
}

}  // namespace
}  // namespace kestrow::core
