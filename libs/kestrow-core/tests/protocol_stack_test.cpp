#include <gtest/gtest.h>

#include "kestrow/core/protocol_stack.hpp"

namespace kestrow::core {
namespace {

class NamedStack final : public ProtocolStack {
  public:
    explicit NamedStack(int id) : id(id) {}
    int id;
    Task<utils::Result<DetectedProtocol>> detect_protocol(boost::asio::ip::tcp::socket&) override {
        co_return DetectedProtocol::Unknown;
    }
    Task<utils::Result<Sessions>> handle_http1(ProxyContext&) override { co_return Sessions{}; }
    Task<utils::Result<Sessions>> handle_tls(ProxyContext&) override { co_return Sessions{}; }
    Task<utils::Result<Sessions>> handle_socks5(ProxyContext&, std::string) override { co_return Sessions{}; }
};

// The slot is process-wide and set once, so its whole life is one test.
TEST(GlobalProtocolStack, EmptyThenFirstInstallWins) {
    const auto before = global_protocol_stack();
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().to_string(),
              "Internal error: Protocol stack is not configured; call "
              "kestrow_protocols::install_default_protocol_stack() before serving connections");

    set_global_protocol_stack(std::make_shared<NamedStack>(1));
    set_global_protocol_stack(std::make_shared<NamedStack>(2));
    const auto after = global_protocol_stack();
    ASSERT_TRUE(after);
    EXPECT_EQ(static_cast<NamedStack&>(**after).id, 1);
}

TEST(DetectedProtocol, DisplayTexts) {
    EXPECT_EQ(display_text(DetectedProtocol::Http1), "HTTP/1.1");
    EXPECT_EQ(display_text(DetectedProtocol::Tls), "TLS");
    EXPECT_EQ(display_text(DetectedProtocol::Socks5), "SOCKS5");
    EXPECT_EQ(display_text(DetectedProtocol::Unknown), "Unknown");
}

}  // namespace
}  // namespace kestrow::core
