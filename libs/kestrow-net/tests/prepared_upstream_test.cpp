#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "kestrow/crypto/cert_util.hpp"
#include "kestrow/crypto/domain_cert.hpp"
#include "kestrow/net/prepared_upstream.hpp"
#include "kestrow/net/tls_server.hpp"
#include "kestrow/utils/with_timeout.hpp"
#include "tls_test_support.hpp"

#include "kestrow/test_support/files.hpp"
#include "kestrow/test_support/temp_dir.hpp"

namespace kestrow::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using test_support::ScopedEnv;
using test_support::TempDir;

// The limit the tests give an opened connection; the origin's wait for its close is far longer, only
// so that a connection never closed fails the test instead of hanging it.
constexpr std::chrono::milliseconds kShortUnclaimedLimit{50};
constexpr std::chrono::seconds kOriginPatience{20};

// What the origin saw of the one connection made to it.
enum class OriginSaw { Closed, StillOpen, NoConnection };

struct UnclaimedCase {
    const char* name;
    // The TLS handshake the connection is told to make (none: it never learns its plan).
    bool secured;
};

void PrintTo(const UnclaimedCase& c, std::ostream* out) {
    *out << c.name;
}

class PreparedUpstreamUnclaimed : public ::testing::TestWithParam<UnclaimedCase> {
  protected:
    void SetUp() override {
        auto ca = crypto::RootCA::generate();
        ASSERT_TRUE(ca);
        ca_ = *ca;
        test_support::write_file(dir_.path() / "test-ca.pem", ca_.cert_pem);
        std::filesystem::create_directories(dir_.path() / "no-certs");
        bundle_.emplace("SSL_CERT_FILE", (dir_.path() / "test-ca.pem").string());
        hashed_.emplace("SSL_CERT_DIR", (dir_.path() / "no-certs").string());
        acceptor_.emplace(io_.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    }

    std::shared_ptr<const TlsServerConfig> server_config() const {
        return net_testing::leaf_server_config(ca_, "localhost", {"http/1.1"});
    }

    // Accepts one connection (completing TLS on it when `config` is given) and reads until it closes.
    std::future<OriginSaw> origin(std::shared_ptr<const TlsServerConfig> config) {
        return asio::co_spawn(io_.io(), serve(*acceptor_, std::move(config)), asio::use_future);
    }

    static asio::awaitable<OriginSaw> serve(tcp::acceptor& acceptor,
                                            std::shared_ptr<const TlsServerConfig> config) {
        auto [accept_error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (accept_error)
            co_return OriginSaw::NoConnection;
        if (config) {
            auto accepted = co_await TlsServer::accept(std::move(config), std::move(socket));
            if (!accepted)
                co_return OriginSaw::Closed;
            co_return co_await read_until_closed(*accepted);
        }
        co_return co_await read_until_closed(socket);
    }

    template <class Stream>
    static asio::awaitable<OriginSaw> read_until_closed(Stream& stream) {
        const auto closed = co_await utils::with_timeout(
            [](Stream& peer) -> asio::awaitable<void> {
                std::array<char, 256> sink{};
                for (;;) {
                    auto [error, n] = co_await peer.async_read_some(asio::buffer(sink),
                                                                    asio::as_tuple(asio::use_awaitable));
                    if (error)
                        co_return;
                }
            }(stream),
            kOriginPatience);
        co_return closed ? OriginSaw::Closed : OriginSaw::StillOpen;
    }

    std::string target() const { return "127.0.0.1:" + std::to_string(acceptor_->local_endpoint().port()); }

    TempDir dir_;
    std::optional<ScopedEnv> bundle_;
    std::optional<ScopedEnv> hashed_;
    net_testing::IoThread io_;
    crypto::RootCA ca_;
    std::optional<tcp::acceptor> acceptor_;
};

// The connection is kept referenced throughout, as a tunnel that idles keeps it: its own time limit
// alone closes it.
TEST_P(PreparedUpstreamUnclaimed, IsClosedOnceItsLimitHasPassed) {
    auto seen = origin(GetParam().secured ? server_config() : nullptr);
    const auto prepared =
        io_.run([](std::string route) -> asio::awaitable<std::shared_ptr<PreparedUpstream>> {
            // Named first: g++ 12 destroys a temporary made beside an awaited call twice.
            const auto executor = co_await asio::this_coro::executor;
            UpstreamRouteKey key{std::move(route)};
            co_return PreparedUpstream::start(executor, std::move(key), "CONPREP", kShortUnclaimedLimit);
        }(target()));
    if (GetParam().secured)
        prepared->secure_with(UpstreamAcquisition::tls_plan("localhost", AlpnResult::Http11));
    EXPECT_EQ(seen.get(), OriginSaw::Closed);
}

INSTANTIATE_TEST_SUITE_P(Steps, PreparedUpstreamUnclaimed,
                         ::testing::Values(UnclaimedCase{"NeverToldItsHandshake", false},
                                           UnclaimedCase{"SecuredButNeverClaimed", true}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace kestrow::net
