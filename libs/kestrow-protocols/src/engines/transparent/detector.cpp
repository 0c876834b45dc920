#include "kestrow/protocols/engines/transparent/detector.hpp"

#include "kestrow/utils/log.hpp"

#include "kestrow/utils/socket_peek.hpp"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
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

// A peek returns at once while bytes are waiting, so more bytes are awaited by peeking again after
// a pause: short at first (the rest of a split first packet is usually a round trip away), longer
// later. Only clients that sent the start of a method line wait here.
constexpr auto kFirstRepeekPause = std::chrono::milliseconds(5);
constexpr auto kLongestRepeekPause = std::chrono::milliseconds(200);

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

bool ProtocolDetector::needs_more_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return true;
    return std::any_of(kMethodPrefixes.begin(), kMethodPrefixes.end(), [&](std::string_view prefix) {
        return bytes.size() < prefix.size() &&
               std::equal(bytes.begin(), bytes.end(), prefix.begin(),
                          [](std::uint8_t b, char a) { return static_cast<std::uint8_t>(a) == b; });
    });
}

boost::asio::awaitable<utils::Result<core::DetectedProtocol>> ProtocolDetector::detect(
    boost::asio::ip::tcp::socket& stream, std::chrono::milliseconds time_limit,
    std::chrono::steady_clock::time_point* first_byte_at) {
    const auto log = utils::logger();
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    std::array<std::uint8_t, 16> buffer{};
    std::size_t peeked = 0;
    auto pause = kFirstRepeekPause;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto outcome = co_await utils::peek_within(stream, boost::asio::buffer(buffer),
                                                   std::max(left, std::chrono::milliseconds(0)));
        if (!outcome) {
            log->warn("Protocol detection timed out after {} ms", time_limit.count());
            co_return std::unexpected(utils::HttpError::ProtocolDetectionFailed());
        }
        auto [error, count] = *outcome;
        if (error == boost::asio::error::eof)
            count = 0;
        else if (error) {
            log->warn("Failed to peek stream for protocol detection: {}", error.message());
            co_return std::unexpected(utils::HttpError::ProtocolDetectionFailed());
        }
        if (count == 0) {
            log->warn("No data available for protocol detection");
            co_return std::unexpected(utils::HttpError::ProtocolDetectionFailed());
        }
        if (peeked == 0 && first_byte_at)
            *first_byte_at = std::chrono::steady_clock::now();
        peeked = count;
        if (!needs_more_bytes(std::span<const std::uint8_t>(buffer.data(), peeked)))
            break;
        if (std::chrono::steady_clock::now() + pause >= deadline) {
            log->warn("Protocol detection timed out after {} ms", time_limit.count());
            co_return std::unexpected(utils::HttpError::ProtocolDetectionFailed());
        }
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        pause = std::min(pause * 2, kLongestRepeekPause);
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
