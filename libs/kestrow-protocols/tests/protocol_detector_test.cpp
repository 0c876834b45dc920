#include "http1_test_support.hpp"

#include "kestrow/protocols/engines/transparent/detector.hpp"

#include <gtest/gtest.h>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>

namespace kestrow::protocols::transparent {
namespace {

namespace asio = boost::asio;
using core::DetectedProtocol;
using http1::testing::make_socket_pair;
using http1::testing::run;

struct DetectorRow {
    const char* name;
    std::string bytes;
    DetectedProtocol expected;
};

TEST(ProtocolDetector, ClassifiesFirstBytes) {
    const DetectorRow rows[] = {
        {"nothing", "", DetectedProtocol::Unknown},
        {"socks5 greeting, one byte", std::string("\x05", 1), DetectedProtocol::Socks5},
        {"tls record, one byte", std::string("\x16", 1), DetectedProtocol::Tls},
        {"tls record header", std::string("\x16\x03\x01\x02\x00", 5), DetectedProtocol::Tls},
        {"get request line", "GET / HTTP/1.1\r\n", DetectedProtocol::Http1},
        {"get without its space", "GET", DetectedProtocol::Unknown},
        {"first two bytes of get", "GE", DetectedProtocol::Unknown},
        {"lower-case method", "get / HTTP/1.1", DetectedProtocol::Unknown},
        {"webdav method", "PROPFIND / HTTP/1.1", DetectedProtocol::Unknown},
        {"http2 preface", "PRI * HTTP/2.0", DetectedProtocol::Unknown},
        {"options", "OPTIONS * HTTP/1.1", DetectedProtocol::Http1},
        {"connect", "CONNECT h:443 HTTP/1.1", DetectedProtocol::Http1},
        {"connect cut before its space", "CONNECT", DetectedProtocol::Unknown},
        {"delete", "DELETE /x HTTP/1.1", DetectedProtocol::Http1},
        {"trace", "TRACE / HTTP/1.1", DetectedProtocol::Http1},
    };
    for (const auto& row : rows) {
        const auto bytes = std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(row.bytes.data()), row.bytes.size());
        EXPECT_EQ(ProtocolDetector::analyze_bytes(bytes), row.expected) << row.name;
    }
}

TEST(ProtocolDetector, PeekLeavesTheBytesOnTheStream) {
    asio::io_context io;
    auto pair = make_socket_pair(io);
    const std::string request = "POST /upload HTTP/1.1\r\nHost: example.test\r\n\r\n";
    asio::write(pair.client, asio::buffer(request));
    const auto detected = run(io, ProtocolDetector::detect(pair.server));
    ASSERT_TRUE(detected);
    EXPECT_EQ(*detected, DetectedProtocol::Http1);
    std::string read(request.size(), '\0');
    asio::read(pair.server, asio::buffer(read));
    EXPECT_EQ(read, request);
}

TEST(ProtocolDetector, WaitsOnlyWhileTheBytesCanStillBeAMethod) {
    const std::pair<std::string, bool> rows[] = {
        {"", true},       {"G", true},       {"GE", true},        {"GET", true},
        {"GET ", false},  {"CONNEC", true},  {"P", true},         {"PO", true},
        {"PR", false},    {"g", false},      {"X", false},        {std::string("\x16", 1), false},
        {"GET /", false}, {"OPTIONS", true}, {"OPTIONS ", false},
    };
    for (const auto& [text, more] : rows) {
        const auto bytes =
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        EXPECT_EQ(ProtocolDetector::needs_more_bytes(bytes), more) << text;
    }
}

// A request line whose first segment holds a single byte is still HTTP/1.
TEST(ProtocolDetector, FirstPacketShorterThanAMethodWaitsForTheRest) {
    asio::io_context io;
    auto pair = make_socket_pair(io);
    const std::string request = "GET / HTTP/1.1\r\nHost: example.test\r\n\r\n";
    asio::write(pair.client, asio::buffer(request.substr(0, 1)));
    asio::steady_timer later(io, std::chrono::milliseconds(50));
    later.async_wait(
        [&](boost::system::error_code) { asio::write(pair.client, asio::buffer(request.substr(1))); });
    const auto detected = run(io, ProtocolDetector::detect(pair.server, std::chrono::seconds(10)));
    ASSERT_TRUE(detected) << detected.error().to_string();
    EXPECT_EQ(*detected, DetectedProtocol::Http1);
    std::string read(request.size(), '\0');
    asio::read(pair.server, asio::buffer(read));
    EXPECT_EQ(read, request) << "nothing is consumed";
}

TEST(ProtocolDetector, SilentOrUndecidedClientFailsAtTheTimeLimit) {
    for (const std::string sent : {"", "GE"}) {
        SCOPED_TRACE(sent);
        asio::io_context io;
        auto pair = make_socket_pair(io);
        if (!sent.empty())
            asio::write(pair.client, asio::buffer(sent));
        const auto detected = run(io, ProtocolDetector::detect(pair.server, std::chrono::milliseconds(100)));
        ASSERT_FALSE(detected);
        EXPECT_EQ(detected.error().to_string(), "Protocol detection failed");
    }
}

TEST(ProtocolDetector, PeerThatClosesAtOnceFails) {
    asio::io_context io;
    auto pair = make_socket_pair(io);
    pair.client.close();
    const auto detected = run(io, ProtocolDetector::detect(pair.server));
    ASSERT_FALSE(detected);
    EXPECT_EQ(detected.error().to_string(), "Protocol detection failed");
}

}  // namespace
}  // namespace kestrow::protocols::transparent
