#include "kestrow/protocols/engines/transparent/detector.hpp"

#include "kestrow/utils/log.hpp"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <string_view>

namespace kestrow::protocols::transparent {

namespace {

constexpr std::array<std::string_view, 9> kMethodPrefixes{
    "GET ", "PUT ", "POST ", "HEAD ", "DELETE ", "PATCH ", "OPTIONS ", "CONNECT ", "TRACE "};

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

core::DetectedProtocol ProtocolDetector::analyze_bytes(std::span<const std::uint8_t> bytes) {
    const auto log = utils::logger();
    if (bytes.empty())
        return core::DetectedProtocol::Unknown;
    if (bytes[0] == 0x05) {
        log->trace("Detected SOCKS5 protocol (version 0x05)");
        return core::DetectedProtocol::Socks5;
    }
    if (bytes[0] == 0x16) {
        log->trace("Detected TLS protocol (ClientHello 0x16)");
        return core::DetectedProtocol::Tls;
    }
    if (bytes.size() >= 4 &&
        std::any_of(kMethodPrefixes.begin(), kMethodPrefixes.end(),
                    [&](std::string_view prefix) { return starts_with(bytes, prefix); })) {
        log->trace("Detected HTTP/1.1 protocol (HTTP method)");
        return core::DetectedProtocol::Http1;
    }
    log->trace("Unknown protocol detected, will use raw TCP tunneling");
    return core::DetectedProtocol::Unknown;
}

boost::asio::awaitable<utils::Result<core::DetectedProtocol>> ProtocolDetector::detect(
    boost::asio::ip::tcp::socket& stream) {
    const auto log = utils::logger();
    std::array<std::uint8_t, 16> buffer{};
    auto [error, peeked] =
        co_await stream.async_receive(boost::asio::buffer(buffer), boost::asio::socket_base::message_peek,
                                      boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error == boost::asio::error::eof)
        peeked = 0;
    else if (error) {
        log->warn("Failed to peek stream for protocol detection: {}", error.message());
        co_return std::unexpected(utils::HttpError::ProtocolDetectionFailed());
    }
    if (peeked == 0) {
        log->warn("No data available for protocol detection");
        co_return std::unexpected(utils::HttpError::ProtocolDetectionFailed());
    }
    const auto bytes = std::span<const std::uint8_t>(buffer.data(), peeked);
    if (log->should_log(spdlog::level::trace)) {
        std::string shown;
        for (std::size_t i = 0; i < std::min<std::size_t>(peeked, 8); ++i)
            shown += fmt::format("{}{:02x}", i == 0 ? "" : ", ", bytes[i]);
        log->trace("Protocol detection: peeked {} bytes: [{}]", peeked, shown);
    }
    const auto detected = analyze_bytes(bytes);
    log->debug("Detected protocol: {} (from {} bytes)", core::display_text(detected), peeked);
    co_return detected;
}

}  // namespace kestrow::protocols::transparent
