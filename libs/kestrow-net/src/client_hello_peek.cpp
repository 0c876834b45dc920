#include "kestrow/net/client_hello_peek.hpp"

#include "kestrow/utils/sni.hpp"
#include "kestrow/utils/with_timeout.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace kestrow::net {

namespace {

// Room for the largest TLS record (5-byte header, 16 KiB body): a ClientHello with large key shares
// or many extensions may be well past 4 KiB and is still read whole.
constexpr std::size_t kClientHelloPeekBytes = 5 + 16384;
constexpr std::uint8_t kHandshakeRecordType = 0x16;
constexpr std::size_t kMaxHostNameBytes = 253;
constexpr std::size_t kMaxHostLabelBytes = 63;

// Whether the peeked bytes are the start of a TLS handshake record that has not arrived whole yet
// (and still fits the peek window), so that waiting for more segments can help.
bool client_hello_record_incomplete(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes[0] != kHandshakeRecordType)
        return false;
    if (bytes.size() < 5)
        return true;
    const std::size_t record = 5 + ((static_cast<std::size_t>(bytes[3]) << 8) | bytes[4]);
    return bytes.size() < std::min(record, kClientHelloPeekBytes);
}

using PeekBuffer = std::array<std::uint8_t, kClientHelloPeekBytes>;

// One peek; the count of bytes waiting (up to the window), or the I/O error as the road reports it.
boost::asio::awaitable<utils::Result<std::size_t>> peek_client_hello_once(
    boost::asio::ip::tcp::socket& client, PeekBuffer& buffer) {
    auto [error, peeked] =
        co_await client.async_receive(boost::asio::buffer(buffer), boost::asio::socket_base::message_peek,
                                      boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error) {
        co_return std::unexpected(utils::HttpError::TlsHandshakeFailed("Failed to peek ClientHello: " +
                                                                       utils::io_error_text(error)));
    }
    co_return peeked;
}

// Peeks until the first record is whole, the window is full or the peer has closed; `seen` follows the
// count of bytes the buffer holds.
boost::asio::awaitable<utils::Result<std::size_t>> peek_until_record_whole(
    boost::asio::ip::tcp::socket& client, PeekBuffer& buffer, std::size_t& seen) {
    std::size_t last = 0;
    for (;;) {
        auto peeked = co_await peek_client_hello_once(client, buffer);
        if (!peeked)
            co_return peeked;
        seen = *peeked;
        if (*peeked == 0 || !client_hello_record_incomplete(std::span(buffer.data(), *peeked)))
            co_return peeked;
        if (*peeked == last) {
            // The peek returns at once while any byte is waiting: pause briefly for the next segment
            // instead of spinning.
            boost::asio::steady_timer pause(client.get_executor(), std::chrono::milliseconds(2));
            co_await pause.async_wait(boost::asio::use_awaitable);
        }
        last = *peeked;
    }
}

bool host_name_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

}  // namespace

boost::asio::awaitable<utils::Result<ClientHelloFacts>> peek_client_hello(
    boost::asio::ip::tcp::socket& client, std::chrono::milliseconds limit) {
    PeekBuffer buffer{};
    std::size_t peeked = 0;
    auto waited = co_await utils::with_timeout(peek_until_record_whole(client, buffer, peeked), limit);
    if (waited && !*waited)
        co_return std::unexpected(std::move(waited->error()));
    if (!waited && peeked == 0) {
        co_return std::unexpected(utils::HttpError::TlsHandshakeFailed(
            "No ClientHello within " + std::to_string(limit.count()) + " ms"));
    }
    // Out of time, what has arrived is judged as it stands: an unfinished record is refused by the
    // parser, never guessed at.
    const std::span<const std::uint8_t> record(buffer.data(), peeked);
    auto name = utils::extract_sni_from_client_hello(record);
    if (!name)
        co_return std::unexpected(std::move(name.error()));
    auto alpn = utils::extract_alpn_from_client_hello(record);
    co_return ClientHelloFacts{std::move(*name), alpn ? std::move(*alpn) : std::vector<std::string>{}};
}

boost::asio::awaitable<utils::Result<std::optional<std::string>>> peek_client_hello_server_name(
    boost::asio::ip::tcp::socket& client, std::chrono::milliseconds limit) {
    auto facts = co_await peek_client_hello(client, limit);
    if (!facts)
        co_return std::unexpected(std::move(facts.error()));
    co_return std::move(facts->server_name);
}

std::optional<std::string> usable_server_name(std::string_view name) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!name.empty() && blank(name.front()))
        name.remove_prefix(1);
    while (!name.empty() && blank(name.back()))
        name.remove_suffix(1);
    if (name.empty() || name.size() > kMaxHostNameBytes)
        return std::nullopt;
    std::string host(name);
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    std::size_t label = 0;
    for (const char c : host) {
        if (c == '.') {
            if (label == 0)
                return std::nullopt;
            label = 0;
            continue;
        }
        if (!host_name_byte(c) || ++label > kMaxHostLabelBytes)
            return std::nullopt;
    }
    if (label == 0)
        return std::nullopt;
    return host;
}

}  // namespace kestrow::net
