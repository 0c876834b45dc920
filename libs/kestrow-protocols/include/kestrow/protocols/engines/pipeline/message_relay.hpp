#pragma once

#include "kestrow/protocols/engines/http1/body_capture_state.hpp"
#include "kestrow/protocols/engines/http1/body_relay.hpp"
#include "kestrow/protocols/engines/http1/capture_file.hpp"
#include "kestrow/protocols/engines/http1/http1_request.hpp"
#include "kestrow/protocols/engines/http1/http1_response.hpp"
#include "kestrow/protocols/engines/http1/message_framing.hpp"
#include "kestrow/protocols/engines/http1/parser.hpp"
#include "kestrow/protocols/engines/message/message_channel.hpp"
#include "kestrow/utils/http_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The response road over streams that hand their message over in parts: the head taken as it is
// and the body moved as the pieces that arrived, where the HTTP/1 road would write text and read it
// back. Errors are those the HTTP/1 road gives for the same failure.
namespace kestrow::protocols::pipeline {

namespace detail {

// A body read from parts that failed: the stream's `error`, or none (eof) when the message ended
// before the declared length of `framing`. Each reader of HTTP/1 bytes names this its own way, and
// the reader of parts standing in for it names it the same.
using BodyPartsFailure = utils::HttpError (*)(http1::BodyFraming framing,
                                              const boost::system::error_code& error);

// The body of a message arriving in parts, piece by piece.
class BodyParts {
  public:
    BodyParts(message::MessageChannel& from, http1::BodyFraming framing, BodyPartsFailure failed)
        : from_(from), framing_(framing), failed_(failed) {}

    // The next piece, cut to what the declared length leaves; none once the body is whole: at its
    // declared length (what the peer sends past it is not read, as a reader of bytes reads no
    // further), or at the end of the message, which end() then holds.
    boost::asio::awaitable<utils::Result<std::optional<http1::Bytes>>> next();

    std::optional<message::MessageEnd>& end() { return end_; }

  private:
    message::MessageChannel& from_;
    http1::BodyFraming framing_;
    BodyPartsFailure failed_;
    std::uint64_t count_ = 0;
    std::optional<message::MessageEnd> end_;
};

// The body `framing` delimits, arriving on `from`, with the failures the relay of bytes names.
BodyParts relayed_body_parts(message::MessageChannel& from, http1::BodyFraming framing);

// Reads the body `framing` delimits from the parts arriving on `from` and gives each piece of data to
// `sink.piece`, then the end of the message (with its trailers, when it had one) to `sink.end`;
// returns the size of the body's data. A read failure is named as the relay of bytes names it.
template <class Sink>
boost::asio::awaitable<utils::Result<std::uint64_t>> relay_parts(message::MessageChannel& from,
                                                                 http1::BodyFraming framing, Sink& sink) {
    auto parts = relayed_body_parts(from, framing);
    std::uint64_t count = 0;
    for (;;) {
        auto piece = co_await parts.next();
        if (!piece)
            co_return std::unexpected(std::move(piece.error()));
        if (!*piece)
            break;
        const std::size_t size = (*piece)->size();
        // An empty piece carries nothing (and as a chunk would end the body).
        if (size == 0)
            continue;
        if (auto given = co_await sink.piece(std::move(**piece)); !given)
            co_return std::unexpected(std::move(given.error()));
        count += size;
    }
    if (auto given = co_await sink.end(parts.end()); !given)
        co_return std::unexpected(std::move(given.error()));
    co_return count;
}

// The head a channel handed over, as the HTTP/1 reader would have given it (its checks run on it).
utils::Result<http1::ResponseHeadRead> received_response_head(
    message::ReceivedPart received, std::chrono::steady_clock::time_point started_at);

// The whole answer arriving on `channel`, as the HTTP/1 reader of a whole response gives it: interim
// heads passed over, the body held in memory (at most max_buffered_body_bytes), its trailers kept. A
// body declared longer than `leave_body_above` is left on the channel (see ParsedResponse).
boost::asio::awaitable<utils::Result<http1::ParsedResponse>> receive_whole_response(
    message::MessageChannel& channel, std::chrono::steady_clock::time_point started_at,
    std::string_view request_method, std::optional<std::uint64_t> leave_body_above = std::nullopt);

// The body `framing` delimits, arriving on `from`, held in memory for a breakpoint; refused above
// `limit` bytes. Errors are those the collector of HTTP/1 bytes gives for a body `side` sends.
boost::asio::awaitable<utils::Result<http1::Bytes>> collect_message_body(
    message::MessageChannel& from, http1::BodyFraming framing, std::uint64_t limit,
    http1::MessageSide side = http1::MessageSide::Response);

// Reads the body `framing` delimits from `from` and lets it go.
boost::asio::awaitable<utils::Result<void>> skip_message_body(message::MessageChannel& from,
                                                              http1::BodyFraming framing);

// Hands `response` (a final head when `final`) to `channel`; an error for a head that could not be
// written on an HTTP/1 line either.
boost::asio::awaitable<utils::Result<void>> send_response_head(message::MessageChannel& channel,
                                                               const http1::Http1Response& response,
                                                               std::vector<message::MessagePart> after = {});

// Hands the head of `request` (its body left out) to `channel`; an error for a head that could not
// be written on an HTTP/1 line either.
boost::asio::awaitable<utils::Result<void>> send_request_head(message::MessageChannel& channel,
                                                              const http1::Http1Request& request);

// Relays the body `framing` delimits (as its sender framed it), piece by piece as it arrives, each
// piece captured under the `state` budget; returns the bytes relayed. A body with a declared length
// ends there.
boost::asio::awaitable<utils::Result<std::uint64_t>> relay_message_body(message::MessageChannel& from,
                                                                        message::MessageChannel& to,
                                                                        http1::BodyFraming framing,
                                                                        http1::CaptureFile* capture,
                                                                        http1::BodyCaptureState* state);

// A body read as HTTP/1 bytes, handed to a channel as message parts: its data as it comes, without
// the transfer coding, and a chunked body's trailers with the end (see BodyOut).
class PartsOut {
  public:
    explicit PartsOut(message::MessageChannel& to) : to_(to) {}

    boost::asio::awaitable<utils::Result<void>> data(std::span<const std::uint8_t> bytes,
                                                     http1::CaptureFile* capture,
                                                     http1::BodyCaptureState* state);
    boost::asio::awaitable<utils::Result<void>> framing(std::span<const std::uint8_t>);
    boost::asio::awaitable<utils::Result<void>> trailer(std::span<const std::uint8_t> line);
    // The end of a body that has no end of its own in the parts (one read until the sender closed).
    boost::asio::awaitable<utils::Result<void>> end();

  private:
    message::MessageChannel& to_;
    std::vector<http1::HeaderField> trailers_;
};

}  // namespace detail

// The channel of `stream` when the message arriving on it can be read in parts.
template <class S>
message::MessageChannel* parts_source_of(S& stream) {
    auto* channel = message::message_channel_of(stream);
    return channel && channel->receives_parts() ? channel : nullptr;
}

// The head of the answer: taken from `parts` when given (the channel of `stream`), else read and
// parsed from `stream` into `buffer`.
template <http1::AsyncReadStream S>
boost::asio::awaitable<utils::Result<http1::ResponseHeadRead>> read_answer_head(
    S& stream, message::MessageChannel* parts, http1::ReadBuffer& buffer,
    std::chrono::steady_clock::time_point started_at) {
    if (!parts)
        co_return co_await http1::parse_response_head_with_timing(stream, buffer, started_at);
    co_return detail::received_response_head(co_await parts->receive_part(), started_at);
}

// The whole answer: taken from `parts` when given (the channel of `stream`), else read and parsed
// from `stream` into `buffer`. A body declared longer than `leave_body_above` is left unread (see
// ParsedResponse).
template <http1::AsyncReadStream S>
boost::asio::awaitable<utils::Result<http1::ParsedResponse>> read_whole_answer(
    S& stream, message::MessageChannel* parts, http1::ReadBuffer& buffer,
    std::chrono::steady_clock::time_point started_at, std::string_view request_method,
    std::optional<std::uint64_t> leave_body_above = std::nullopt) {
    if (!parts)
        co_return co_await http1::Http1Parser::parse_response_with_timing(stream, buffer, started_at,
                                                                          request_method, leave_body_above);
    co_return co_await detail::receive_whole_response(*parts, started_at, request_method, leave_body_above);
}

// Relays the body `framing` delimits from the HTTP/1 bytes of `from` (those already in `buffer`
// first) to `to` as message parts, each piece captured under the `state` budget; returns the size
// of the body's data. Errors are those of the relay of bytes.
template <http1::AsyncReadStream R>
boost::asio::awaitable<utils::Result<std::uint64_t>> relay_body_as_parts(
    R& from, http1::ReadBuffer& buffer, http1::BodyFraming framing, message::MessageChannel& to,
    http1::CaptureFile* capture, http1::BodyCaptureState* state, http1::MessageSide side) {
    detail::PartsOut out(to);
    auto relayed = co_await http1::relay_http_body(framing, from, out, buffer, capture, state, side);
    if (relayed && framing.mode == http1::BodyMode::UntilClose) {
        if (auto ended = co_await out.end(); !ended)
            co_return std::unexpected(std::move(ended.error()));
    }
    co_return relayed;
}

// Relays the body `framing` delimits, arriving on `from` in parts, to the HTTP/1 stream `to` in that
// framing: a chunk per piece and the trailers after the last chunk, or the bytes as they are for a
// declared length. Each piece is paced through `limiter` and captured under the `state` budget;
// returns the size of the body's data. Errors are those of the relay of bytes.
template <http1::AsyncWriteStream W, http1::WriteLimiter L>
boost::asio::awaitable<utils::Result<std::uint64_t>> relay_parts_as_bytes(message::MessageChannel& from,
                                                                          http1::BodyFraming framing, W& to,
                                                                          L& limiter,
                                                                          http1::CaptureFile* capture,
                                                                          http1::BodyCaptureState* state) {
    struct BytesSink {
        W& to;
        L& limiter;
        bool chunked;
        http1::CaptureFile* capture;
        http1::BodyCaptureState* state;

        boost::asio::awaitable<utils::Result<void>> piece(http1::Bytes data) {
            if (!chunked)
                co_return co_await http1::write_throttled(to, limiter, data, capture, state);
            http1::Bytes framed;
            framed.reserve(data.size() + http1::kChunkFramingBytes);
            http1::append_chunk(framed, data);
            if (auto written = co_await http1::write_throttled(to, limiter, framed, nullptr, nullptr);
                !written)
                co_return written;
            co_await http1::capture_piece(data, capture, state);
            co_return utils::Result<void>{};
        }
        boost::asio::awaitable<utils::Result<void>> end(std::optional<message::MessageEnd>& end) {
            if (!chunked)
                co_return utils::Result<void>{};
            static const std::vector<http1::HeaderField> no_trailers;
            http1::Bytes last;
            http1::append_last_chunk(last, end ? end->trailers : no_trailers);
            co_return co_await http1::write_throttled(to, limiter, last, nullptr, nullptr);
        }
    };
    BytesSink sink{to, limiter, framing.mode == http1::BodyMode::Chunked, capture, state};
    co_return co_await detail::relay_parts(from, framing, sink);
}

// The channel the rest of a request body can be taken from in parts: the client's, when it hands its
// message over in parts and nothing of the body was read from it as bytes.
template <class C>
message::MessageChannel* request_parts_source(C& client, const http1::ReadBuffer& client_buffer) {
    return client_buffer.empty() ? parts_source_of(client) : nullptr;
}

// The framing of a request body still on the client connection.
inline http1::BodyFraming received_request_framing(bool chunked, std::optional<std::uint64_t> length) {
    return chunked ? http1::BodyFraming{http1::BodyMode::Chunked, 0}
                   : http1::BodyFraming{http1::BodyMode::ContentLength, length.value_or(0)};
}

// The request body still on `client`, held in memory and refused above `limit` bytes: taken as the
// pieces that came from a client stream that hands its message over in parts, else read as HTTP/1
// bytes (after those already in `client_buffer`).
template <http1::AsyncReadStream C>
boost::asio::awaitable<utils::Result<http1::Bytes>> collect_request_body(C& client,
                                                                         http1::ReadBuffer& client_buffer,
                                                                         bool chunked,
                                                                         std::optional<std::uint64_t> length,
                                                                         std::uint64_t limit) {
    if (auto* const parts = request_parts_source(client, client_buffer))
        co_return co_await detail::collect_message_body(*parts, received_request_framing(chunked, length),
                                                        limit, http1::MessageSide::Request);
    co_return co_await http1::collect_http_body_for_breakpoint(length, client, client_buffer, chunked, limit,
                                                               http1::MessageSide::Request);
}

}  // namespace kestrow::protocols::pipeline
