#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace kestrow::utils {

// What a peeking receive gives: an error (end of stream included) and the number of bytes seen.
using PeekResult = std::tuple<boost::system::error_code, std::size_t>;

// What a peeking receive would give at once: bytes the peer has already sent (left unread), its end
// of stream, or an error. Nothing when no byte has come yet.
std::optional<PeekResult> peek_waiting(boost::asio::ip::tcp::socket& socket,
                                       boost::asio::mutable_buffer buffer);

// A peeking receive within `limit`: answered at once when the peer has already sent something (most
// clients send their first bytes with the connection), else waited for. Nothing when the time ran out.
boost::asio::awaitable<std::optional<PeekResult>> peek_within(boost::asio::ip::tcp::socket& socket,
                                                              boost::asio::mutable_buffer buffer,
                                                              std::chrono::milliseconds limit);

}  // namespace kestrow::utils
