#include <gtest/gtest.h>

#include "kestrow/core/protocol_stack.hpp"

namespace kestrow::core {
namespace {

TEST(DetectedProtocol, DisplayTexts) {
    EXPECT_EQ(display_text(DetectedProtocol::Http1), "HTTP/1.1");
    EXPECT_EQ(display_text(DetectedProtocol::Tls), "TLS");
    EXPECT_EQ(display_text(DetectedProtocol::Socks5), "SOCKS5");
    EXPECT_EQ(display_text(DetectedProtocol::Unknown), "Unknown");
}

}  // namespace
}  // namespace kestrow::core
