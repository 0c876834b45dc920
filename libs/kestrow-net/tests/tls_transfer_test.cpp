#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "kestrow/crypto/cert_util.hpp"
#include "kestrow/crypto/domain_cert.hpp"
#include "kestrow/net/tls_config.hpp"
#include "kestrow/net/tls_server.hpp"
#include "tls_test_support.hpp"

namespace kestrow::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::size_t kLargeBody = 16 * 1024 * 1024;
constexpr std::size_t kReverseBody = 4 * 1024 * 1024;
// The most the sender may be ahead of what the slow reader took: the socket buffers (kept small
// below) and one sealed piece, with room to spare; far below the body.
constexpr std::size_t kMostAhead = 4 * 1024 * 1024;

std::vector<std::uint8_t> transfer_test_pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

struct TlsPair {
    TlsConnection server;
    TlsConnection client;
};

class TlsTransferTest : public ::testing::TestWithParam<TlsVersions> {
  public:
    void SetUp() override {
        auto ca = crypto::RootCA::generate();
        ASSERT_TRUE(ca);
        const auto leaf = crypto::generate_domain_cert(*ca, "localhost", std::nullopt);
        ASSERT_TRUE(leaf);
        auto cert = crypto::CertUtil::parse_certificate_pem(leaf->cert_pem);
        auto key = crypto::CertUtil::parse_private_key_pem(leaf->key_pem);
        ASSERT_TRUE(cert && key);
        auto server = TlsServerConfigBuilder()
                          .with_cert_chain({*cert})
                          .with_private_key(*key)
                          .with_versions(GetParam())
                          .build();
        ASSERT_TRUE(server);
        server_config_ = *server;
        client_config_ =
            TlsClientConfigBuilder().with_accept_any_certificate(true).with_versions(GetParam()).build();
    }

    // A TLS session on loopback; the client's receive buffer and the server's send buffer are small,
    // so that a reader that stops soon stops the writer too.
    asio::awaitable<TlsPair> connect_pair() {
        const auto executor = co_await asio::this_coro::executor;
        tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        tcp::socket socket(executor);
        socket.open(tcp::v4());
        socket.set_option(asio::socket_base::receive_buffer_size(64 * 1024));
        co_await socket.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
        tcp::socket accepted = co_await acceptor.async_accept(asio::use_awaitable);
        accepted.set_option(asio::socket_base::send_buffer_size(64 * 1024));

        auto client_stream = std::make_unique<TlsStream>(std::move(socket), client_config_->context());
        using namespace asio::experimental::awaitable_operators;
        auto [server, handshake] =
            co_await (TlsServer::accept(server_config_, std::move(accepted)) &&
                      client_stream->async_handshake(asio::ssl::stream_base::client,
                                                     asio::as_tuple(asio::use_awaitable)));
        EXPECT_TRUE(server) << (server ? "" : server.error().to_string());
        const auto [handshake_error] = handshake;
        EXPECT_FALSE(handshake_error) << handshake_error.message();
        co_return TlsPair{std::move(*server),
                          TlsConnection(std::move(client_stream), client_config_, TlsSide::Client)};
    }

    net_testing::IoThread io_;
    std::shared_ptr<const TlsServerConfig> server_config_;
    std::shared_ptr<const TlsClientConfig> client_config_;
};

struct SlowTransferOutcome {
    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> reverse_received;
    std::size_t most_ahead = 0;
    boost::system::error_code end;
};

// The server sends a large body in large writes while the client reads it in small, uneven pieces
// with pauses and sends a body of its own the other way at the same time.
asio::awaitable<SlowTransferOutcome> slow_duplex_transfer(TlsPair& pair,
                                                          const std::vector<std::uint8_t>& body,
                                                          const std::vector<std::uint8_t>& reverse) {
    SlowTransferOutcome outcome;
    std::size_t taken = 0;

    auto send = [&]() -> asio::awaitable<void> {
        std::size_t sent = 0;
        while (sent < body.size()) {
            const std::size_t piece = std::min<std::size_t>(64 * 1024, body.size() - sent);
            co_await asio::async_write(pair.server, asio::buffer(body.data() + sent, piece),
                                       asio::use_awaitable);
            sent += piece;
            outcome.most_ahead = std::max(outcome.most_ahead, sent > taken ? sent - taken : 0);
        }
        const auto shut = co_await pair.server.shutdown();
        EXPECT_FALSE(shut) << shut.message();
    };
    auto receive = [&]() -> asio::awaitable<void> {
        asio::steady_timer pause(co_await asio::this_coro::executor);
        std::array<std::uint8_t, 4096> piece{};
        std::size_t round = 0;
        for (;;) {
            const std::size_t want = 1 + (round * 977) % piece.size();
            auto [error, n] = co_await pair.client.async_read_some(asio::buffer(piece.data(), want),
                                                                   asio::as_tuple(asio::use_awaitable));
            outcome.received.insert(outcome.received.end(), piece.begin(), piece.begin() + n);
            taken += n;
            if (error) {
                outcome.end = error;
                co_return;
            }
            if (++round % 512 == 0) {
                pause.expires_after(std::chrono::milliseconds(1));
                co_await pause.async_wait(asio::use_awaitable);
            }
        }
    };
    auto send_reverse = [&]() -> asio::awaitable<void> {
        co_await asio::async_write(pair.client, asio::buffer(reverse), asio::use_awaitable);
    };
    auto receive_reverse = [&]() -> asio::awaitable<void> {
        outcome.reverse_received.resize(reverse.size());
        co_await asio::async_read(pair.server, asio::buffer(outcome.reverse_received), asio::use_awaitable);
    };
    using namespace asio::experimental::awaitable_operators;
    co_await (send() && receive() && send_reverse() && receive_reverse());
    co_return outcome;
}

TEST_P(TlsTransferTest, LargeBodyToASlowReaderArrivesWholeWhileTheWriterWaitsForIt) {
    const auto body = transfer_test_pattern(kLargeBody, 7);
    const auto reverse = transfer_test_pattern(kReverseBody, 11);
    const auto outcome =
        io_.run([](TlsTransferTest& test, const std::vector<std::uint8_t>& sent,
                   const std::vector<std::uint8_t>& back) -> asio::awaitable<SlowTransferOutcome> {
            auto pair = co_await test.connect_pair();
            co_return co_await slow_duplex_transfer(pair, sent, back);
        }(*this, body, reverse));
    ASSERT_EQ(outcome.received.size(), body.size());
    EXPECT_TRUE(outcome.received == body);
    EXPECT_TRUE(outcome.reverse_received == reverse);
    // The server said goodbye with close_notify: a clean end.
    EXPECT_EQ(outcome.end, asio::error::eof) << outcome.end.message();
    EXPECT_GT(outcome.most_ahead, 0u);
    EXPECT_LT(outcome.most_ahead, kMostAhead);
}

TEST_P(TlsTransferTest, WritesOfEverySizeAroundASealedPieceArriveWhole) {
    // Around one sealed piece (64 KiB) and a rest shorter than one record (16 KiB) that goes with it.
    const std::vector<std::size_t> sizes{1,
                                         16 * 1024,
                                         64 * 1024 - 1,
                                         64 * 1024,
                                         64 * 1024 + 1,
                                         64 * 1024 + 45,
                                         80 * 1024 - 1,
                                         80 * 1024,
                                         80 * 1024 + 1,
                                         128 * 1024 + 45,
                                         200 * 1024 + 7};
    const auto received =
        io_.run([](TlsTransferTest& test,
                   const std::vector<std::size_t>& writes) -> asio::awaitable<std::vector<bool>> {
            auto pair = co_await test.connect_pair();
            std::vector<bool> whole;
            for (const std::size_t size : writes) {
                const auto sent = transfer_test_pattern(size, static_cast<std::uint32_t>(size));
                std::vector<std::uint8_t> got(size);
                using namespace asio::experimental::awaitable_operators;
                const auto [written, read] =
                    co_await (asio::async_write(pair.server, asio::buffer(sent), asio::use_awaitable) &&
                              asio::async_read(pair.client, asio::buffer(got), asio::use_awaitable));
                whole.push_back(written == size && read == size && got == sent);
            }
            co_return whole;
        }(*this, sizes));
    ASSERT_EQ(received.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i)
        EXPECT_TRUE(received[i]) << "a write of " << sizes[i] << " bytes";
}

TEST_P(TlsTransferTest, PeerThatClosesWithoutGoodbyeIsATruncation) {
    const auto end = io_.run([](TlsTransferTest& test) -> asio::awaitable<boost::system::error_code> {
        auto pair = co_await test.connect_pair();
        const std::string hello = "hello";
        co_await asio::async_write(pair.server, asio::buffer(hello), asio::use_awaitable);
        boost::system::error_code ignored;
        pair.server.socket().shutdown(tcp::socket::shutdown_send, ignored);
        std::string received(hello.size(), '\0');
        co_await asio::async_read(pair.client, asio::buffer(received), asio::use_awaitable);
        EXPECT_EQ(received, hello);
        char byte = 0;
        auto [error, n] =
            co_await pair.client.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
        EXPECT_EQ(n, 0u);
        co_return error;
    }(*this));
    EXPECT_EQ(end, asio::ssl::error::stream_truncated) << end.message();
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsTransferTest,
                         ::testing::Values(TlsVersions::Tls12Only, TlsVersions::Tls13Only),
                         [](const ::testing::TestParamInfo<TlsVersions>& versions) {
                             return versions.param == TlsVersions::Tls12Only ? std::string("Tls12")
                                                                             : std::string("Tls13");
                         });

}  // namespace
}  // namespace kestrow::net
