#pragma once

#include "kestrow/protocols/engines/http1/bytes.hpp"
#include "kestrow/protocols/engines/http1/chunk_size.hpp"
#include "kestrow/protocols/engines/http1/head_tokenizer.hpp"
#include "kestrow/protocols/engines/http1/header_map.hpp"
#include "kestrow/protocols/engines/http1/http1_request.hpp"
#include "kestrow/protocols/engines/http1/http1_response.hpp"
#include "kestrow/protocols/engines/http1/message_framing.hpp"
#include "kestrow/protocols/engines/http1/read_buffer.hpp"
#include "kestrow/protocols/engines/http1/stream_io.hpp"
#include "kestrow/protocols/engines/shared/elapsed.hpp"
#include "kestrow/utils/http_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrow::protocols::http1 {

// Limits of the readers.
inline constexpr std::size_t max_head_bytes = ReadBuffer::head_capacity;
inline constexpr std::uint64_t max_buffered_body_bytes = 10'485'760;
inline constexpr std::size_t max_line_bytes = 8192;

// A whole response read into memory, with its timings in whole milliseconds since the caller's
// start instant.
struct ParsedResponse {
    Http1Response response;
    std::uint64_t ttfb_ms = 0;
    std::uint64_t total_ms = 0;
    // False when the connection cannot carry another exchange: the server asked to close it, or the
    // body ran to the end of the connection.
    bool connection_reusable = false;
    // The body was larger than the reader was asked to hold: the rest of it follows on the stream
    // (the read-ahead buffer first, from a chunk's start), for the caller to relay.
    bool body_left_on_stream = false;
    // What was read of such a body before it passed the limit: nothing of one with a declared length,
    // which is left unread whole; the data of the chunks, or the bytes, read so far of any other.
    Bytes body_start;
};

// A response head, read so that its body can be streamed from the same read-ahead buffer.
struct ResponseHeadRead {
    Http1Response response;
    std::uint64_t ttfb_ms = 0;
};

struct HostPort {
    std::string host;
    std::uint16_t port = 0;

    friend bool operator==(const HostPort&, const HostPort&) = default;
};

namespace detail {

enum class HeadSide : std::uint8_t { Request, Response };

// The end (one past the blank line) of the first CR LF CR LF within the first `max_head_bytes`.
std::optional<std::size_t> find_head_end(std::span<const std::uint8_t> bytes) noexcept;

// The error for a failed or ended read while a head is incomplete.
utils::HttpError head_read_error(HeadSide side, const ReadOutcome& outcome);

// Turns a tokenizer outcome into a record, or into the reader's error for it.
utils::Result<Http1Request> request_from_tokens(const TokenizeResult& progress, const RequestHead& head);
utils::Result<Http1Response> response_from_tokens(const TokenizeResult& progress, const ResponseHead& head,
                                                  bool semicolon_cookie_merge);

// Tokenizes `bytes` (which end with the blank line) and builds the record; `head_length` receives
// the head's length.
utils::Result<Http1Request> build_request(std::span<const std::uint8_t> bytes, std::size_t& head_length);
// `semicolon_cookie_merge` selects the merge (see header_merge.hpp).
utils::Result<Http1Response> build_response(std::span<const std::uint8_t> bytes, std::size_t& head_length,
                                            bool semicolon_cookie_merge);

// Runs on a response head handed over as a record (by a stream that carries no HTTP/1 bytes) the
// checks the reader runs on a head it parses, with the reader's errors: a head longer than the reader
// takes as HTTP/1 text, more fields than it has slots for, framing fields it refuses. As the reader
// does, it drops a Content-Length that a Transfer-Encoding overrides and keeps values as UTF-8 text.
utils::Result<void> check_handed_response_head(Http1Response& response);

// Strict UTF-8 for a completed line.
utils::Result<std::string> line_to_text(std::span<const std::uint8_t> line);

std::string io_text(const boost::system::error_code& error);

// Reads until a complete head lies at the front of `buffer`; returns the length through its blank
// line. Bytes already buffered (left over from an earlier message) are searched before any read.
template <AsyncReadStream S>
boost::asio::awaitable<utils::Result<std::size_t>> fill_head(S& stream, ReadBuffer& buffer, HeadSide side) {
    const auto kind_error = [side](std::string text) {
        return side == HeadSide::Request ? utils::HttpError::InvalidHttpRequest(std::move(text))
                                         : utils::HttpError::InvalidHttpResponse(std::move(text));
    };
    for (;;) {
        if (buffer.size() >= 4) {
            if (const auto end = find_head_end(buffer.data()))
                co_return *end;
        }
        if (buffer.size() >= max_head_bytes)
            co_return std::unexpected(kind_error("Headers exceed maximum size"));
        auto space = buffer.prepare(max_head_bytes - buffer.size());
        const ReadOutcome outcome = co_await read_some(stream, space);
        buffer.commit(outcome.bytes);
        if (outcome.error || outcome.bytes == 0)
            co_return std::unexpected(head_read_error(side, outcome));
    }
}

}  // namespace detail

// Readers of HTTP/1 messages. They run in the task of one exchange and borrow the stream and its
// read-ahead buffer for the call; whatever they read past what they return stays in the buffer.
struct Http1Parser {
    // Reads one request head. Fails with InvalidHttpRequest on a malformed or oversized head, and
    // on one whose body length could be read two ways (see check_request_framing).
    template <AsyncReadStream S>
    static boost::asio::awaitable<utils::Result<Http1Request>> parse_request_headers_only_with_buffer(
        S& stream, ReadBuffer& buffer);

    // Reads one whole response, its body held in memory (at most 10 MiB). `request_method` is the
    // method of the request it answers, so that a response to HEAD is not waited on for a body.
    template <AsyncReadStream S>
    // A body declared longer than `leave_body_above` is left on the stream (see ParsedResponse).
    static boost::asio::awaitable<utils::Result<ParsedResponse>> parse_response_with_timing(
        S& stream, ReadBuffer& buffer, std::chrono::steady_clock::time_point started_at,
        std::string_view request_method = {}, std::optional<std::uint64_t> leave_body_above = std::nullopt);

    // Reads the body of a response whose head was read, by its framing.
    template <AsyncReadStream S>
    static boost::asio::awaitable<utils::Result<Bytes>> parse_response_body(
        S& stream, const Http1Response& response, ReadBuffer& buffer, std::string_view request_method = {});

    // Decodes a chunked body: extensions ignored, every trailer line consumed.
    template <AsyncReadStream S>
    static boost::asio::awaitable<utils::Result<Bytes>> parse_chunked_body(S& stream, ReadBuffer& buffer,
                                                                           std::uint64_t limit);

    // Reads the body of a response whose head was read, by its framing, until it grows past `limit`
    // bytes: then `passed` is set, the data read so far is returned and the rest stays on the stream,
    // a chunked body's from the start of the chunk that would have passed the limit.
    template <AsyncReadStream S>
    static boost::asio::awaitable<utils::Result<Bytes>> parse_response_body_up_to(
        S& stream, BodyFraming framing, ReadBuffer& buffer, std::uint64_t limit, bool& passed);

    template <AsyncReadStream S>
    static boost::asio::awaitable<utils::Result<Bytes>> parse_content_length_body(S& stream,
                                                                                  ReadBuffer& buffer,
                                                                                  std::uint64_t length,
                                                                                  std::uint64_t limit);

    template <AsyncReadStream S>
    static boost::asio::awaitable<utils::Result<Bytes>> parse_until_close(S& stream, ReadBuffer& buffer);

  private:
    // The chunked and until-close readers. Past `limit`: with `passed` given, it is set and the data
    // so far returned (see parse_response_body_up_to); else BodyTooLarge.
    template <AsyncReadStream S>
    static boost::asio::awaitable<utils::Result<Bytes>> read_chunked(S& stream, ReadBuffer& buffer,
                                                                     std::uint64_t limit, bool* passed);
    template <AsyncReadStream S>
    static boost::asio::awaitable<utils::Result<Bytes>> read_until_close(S& stream, ReadBuffer& buffer,
                                                                         std::uint64_t limit, bool* passed);

  public:
    // One line without its CR LF, as strict UTF-8 text. Only CR LF ends a line.
    template <AsyncReadStream S>
    static boost::asio::awaitable<utils::Result<std::string>> read_line(S& stream, ReadBuffer& buffer);

    // Exactly `count` bytes, the buffer's first.
    template <AsyncReadStream S>
    static boost::asio::awaitable<utils::Result<Bytes>> read_exact(S& stream, ReadBuffer& buffer,
                                                                   std::uint64_t count);

    // Inserts or merges one field of a head (Cookie values joined by "; ").
    static void insert_header_merge(HeaderMap& headers, std::string name, std::string value);

    // The CONNECT target unchanged, once its part after the last ":" is a port number.
    static utils::Result<std::string> parse_connect_target(std::string_view target);
    // A Host value as "host:port", ":80" added when it names no port.
    static utils::Result<std::string> parse_target_address(std::string_view host_value);
    // "host:port" (host possibly a bracketed IPv6 address) split into host and port.
    static utils::Result<HostPort> parse_target_host_port(std::string_view target);
    // The host part of "host[:port]", brackets of an IPv6 address removed.
    static utils::Result<std::string> extract_domain_from_target(std::string_view target);

  private:
    // Reads from the stream into `into`, which must not be empty. A failed read is reported as its
    // `Io` error; an end of stream before `into` is full as "early eof".
    template <AsyncReadStream S>
    static boost::asio::awaitable<std::optional<utils::HttpError>> fill_exact(S& stream,
                                                                              std::span<std::uint8_t> into);
};

// Reads only a response head; its body (or whatever follows) stays in `buffer` for the caller.
template <AsyncReadStream S>
boost::asio::awaitable<utils::Result<ResponseHeadRead>> parse_response_head_with_timing(
    S& stream, ReadBuffer& buffer, std::chrono::steady_clock::time_point started_at) {
    auto end = co_await detail::fill_head(stream, buffer, detail::HeadSide::Response);
    if (!end)
        co_return std::unexpected(std::move(end.error()));
    std::size_t head_length = 0;
    auto response = detail::build_response(buffer.data().first(*end), head_length, false);
    if (!response)
        co_return std::unexpected(std::move(response.error()));
    buffer.consume(head_length);
    co_return ResponseHeadRead{std::move(*response), shared::elapsed_ms(started_at)};
}

// ---------------------------------------------------------------------------------------------

template <AsyncReadStream S>
boost::asio::awaitable<utils::Result<Http1Request>> Http1Parser::parse_request_headers_only_with_buffer(
    S& stream, ReadBuffer& buffer) {
    auto end = co_await detail::fill_head(stream, buffer, detail::HeadSide::Request);
    if (!end)
        co_return std::unexpected(std::move(end.error()));
    std::size_t head_length = 0;
    auto request = detail::build_request(buffer.data().first(*end), head_length);
    if (!request)
        co_return std::unexpected(std::move(request.error()));
    buffer.consume(head_length);
    co_return std::move(*request);
}

template <AsyncReadStream S>
boost::asio::awaitable<utils::Result<ParsedResponse>> Http1Parser::parse_response_with_timing(
    S& stream, ReadBuffer& buffer, std::chrono::steady_clock::time_point started_at,
    std::string_view request_method, std::optional<std::uint64_t> leave_body_above) {
    // Interim answers (1xx other than 101) come before the final one and are dropped: the caller
    // holds the response whole, and taking an interim answer for it would leave the final one on
    // the connection for the next request.
    utils::Result<Http1Response> response = std::unexpected(utils::HttpError::Internal("no response"));
    for (;;) {
        auto end = co_await detail::fill_head(stream, buffer, detail::HeadSide::Response);
        if (!end)
            co_return std::unexpected(std::move(end.error()));
        std::size_t head_length = 0;
        response = detail::build_response(buffer.data().first(*end), head_length, true);
        if (!response)
            co_return std::unexpected(std::move(response.error()));
        buffer.consume(head_length);
        if (response->status < 100 || response->status >= 200 || response->status == 101)
            break;
    }

    ParsedResponse parsed;
    parsed.ttfb_ms = shared::elapsed_ms(started_at);
    const BodyFraming framing = response_body_framing(*response, request_method);
    if (framing.mode == BodyMode::None) {
        parsed.total_ms = parsed.ttfb_ms;
    } else if (leave_body_above && framing.mode == BodyMode::ContentLength &&
               framing.length > *leave_body_above) {
        parsed.total_ms = parsed.ttfb_ms;
        parsed.body_left_on_stream = true;
    } else if (leave_body_above && framing.mode != BodyMode::ContentLength) {
        bool passed = false;
        auto body = co_await parse_response_body_up_to(stream, framing, buffer, *leave_body_above, passed);
        if (!body)
            co_return std::unexpected(std::move(body.error()));
        parsed.total_ms = shared::elapsed_ms(started_at);
        if (passed) {
            parsed.body_left_on_stream = true;
            parsed.body_start = std::move(*body);
        } else {
            response->body = std::move(*body);
        }
    } else {
        auto body = co_await parse_response_body(stream, *response, buffer, request_method);
        if (!body)
            co_return std::unexpected(std::move(body.error()));
        response->body = std::move(*body);
        parsed.total_ms = shared::elapsed_ms(started_at);
    }
    parsed.connection_reusable = response->is_keep_alive() && framing.mode != BodyMode::UntilClose;
    parsed.response = std::move(*response);
    co_return parsed;
}

template <AsyncReadStream S>
boost::asio::awaitable<utils::Result<Bytes>> Http1Parser::parse_response_body(
    S& stream, const Http1Response& response, ReadBuffer& buffer, std::string_view request_method) {
    const BodyFraming framing = response_body_framing(response, request_method);
    switch (framing.mode) {
        case BodyMode::None:
            co_return Bytes{};
        case BodyMode::Chunked:
            co_return co_await parse_chunked_body(stream, buffer, max_buffered_body_bytes);
        case BodyMode::ContentLength:
            co_return co_await parse_content_length_body(stream, buffer, framing.length,
                                                         max_buffered_body_bytes);
        case BodyMode::UntilClose:
            co_return co_await parse_until_close(stream, buffer);
    }
    co_return Bytes{};
}

template <AsyncReadStream S>
boost::asio::awaitable<utils::Result<Bytes>> Http1Parser::parse_chunked_body(S& stream, ReadBuffer& buffer,
                                                                             std::uint64_t limit) {
    co_return co_await read_chunked(stream, buffer, limit, nullptr);
}

template <AsyncReadStream S>
boost::asio::awaitable<utils::Result<Bytes>> Http1Parser::parse_response_body_up_to(
    S& stream, BodyFraming framing, ReadBuffer& buffer, std::uint64_t limit, bool& passed) {
    passed = false;
    switch (framing.mode) {
        case BodyMode::None:
            co_return Bytes{};
        case BodyMode::Chunked:
            co_return co_await read_chunked(stream, buffer, limit, &passed);
        case BodyMode::ContentLength:
            if (framing.length > limit) {
                passed = true;
                co_return Bytes{};
            }
            co_return co_await parse_content_length_body(stream, buffer, framing.length, limit);
        case BodyMode::UntilClose:
            co_return co_await read_until_close(stream, buffer, limit, &passed);
    }
    co_return Bytes{};
}

template <AsyncReadStream S>
boost::asio::awaitable<utils::Result<Bytes>> Http1Parser::read_chunked(S& stream, ReadBuffer& buffer,
                                                                       std::uint64_t limit, bool* passed) {
    Bytes body;
    std::uint64_t total = 0;
    for (;;) {
        auto line = co_await read_line(stream, buffer);
        if (!line)
            co_return std::unexpected(std::move(line.error()));
        auto size = parse_chunk_size_line(*line);
        if (!size) {
            co_return std::unexpected(utils::HttpError::InvalidHttpRequest(
                "Invalid chunk size '" + size.error().text + "': " + size.error().reason));
        }
        if (size->size == 0) {
            // The trailer section ends with an empty line; every trailer field is consumed so the
            // next message starts where it should.
            for (;;) {
                auto trailer = co_await read_line(stream, buffer);
                if (!trailer)
                    co_return std::unexpected(std::move(trailer.error()));
                if (trailer->empty())
                    co_return body;
                if (!is_trailer_field_line(*trailer))
                    co_return std::unexpected(
                        utils::HttpError::InvalidHttpRequest("Invalid chunk trailer line"));
            }
        }
        // Cannot wrap: each size is below 2^64 - 2 and the total stays under the limit.
        if (size->size > limit - total) {
            if (!passed)
                co_return std::unexpected(utils::HttpError::BodyTooLarge(total + size->size, limit));
            // The chunk's size line goes back in front of the rest, which is then relayed from there.
            std::string rest = *line + "\r\n";
            const auto after = buffer.data();
            rest.append(after.begin(), after.end());
            buffer.clear();
            buffer.append(std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
            *passed = true;
            co_return body;
        }
        total += size->size;
        auto data = co_await read_exact(stream, buffer, size->size);
        if (!data)
            co_return std::unexpected(std::move(data.error()));
        body.insert(body.end(), data->begin(), data->end());
        auto after = co_await read_line(stream, buffer);
        if (!after)
            co_return std::unexpected(std::move(after.error()));
        if (!after->empty()) {
            co_return std::unexpected(
                utils::HttpError::InvalidHttpRequest("Expected empty line after chunk data"));
        }
    }
}

template <AsyncReadStream S>
boost::asio::awaitable<std::optional<utils::HttpError>> Http1Parser::fill_exact(
    S& stream, std::span<std::uint8_t> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const std::size_t want = std::min<std::size_t>(into.size() - filled, 8192);
        const ReadOutcome outcome = co_await read_some(stream, into.subspan(filled, want));
        if (outcome.error)
            co_return utils::HttpError::from_io(outcome.error);
        if (outcome.bytes == 0)
            co_return utils::HttpError::Io("early eof");
        filled += outcome.bytes;
    }
    co_return std::nullopt;
}

template <AsyncReadStream S>
boost::asio::awaitable<utils::Result<Bytes>> Http1Parser::parse_content_length_body(S& stream,
                                                                                    ReadBuffer& buffer,
                                                                                    std::uint64_t length,
                                                                                    std::uint64_t limit) {
    if (length > limit)
        co_return std::unexpected(utils::HttpError::BodyTooLarge(length, limit));
    Bytes body;
    body.reserve(static_cast<std::size_t>(length));
    buffer.move_front_into(body, static_cast<std::size_t>(length));
    const std::size_t held = body.size();
    if (held < length) {
        body.resize(static_cast<std::size_t>(length));
        if (auto failure = co_await fill_exact(stream, std::span<std::uint8_t>(body).subspan(held))) {
            co_return std::unexpected(
                utils::HttpError::InvalidHttpRequest("Failed to read body: " + failure->message())
                    .with_cause(failure->io_cause()));
        }
    }
    co_return body;
}

template <AsyncReadStream S>
boost::asio::awaitable<utils::Result<Bytes>> Http1Parser::parse_until_close(S& stream, ReadBuffer& buffer) {
    co_return co_await read_until_close(stream, buffer, max_buffered_body_bytes, nullptr);
}

template <AsyncReadStream S>
boost::asio::awaitable<utils::Result<Bytes>> Http1Parser::read_until_close(S& stream, ReadBuffer& buffer,
                                                                           std::uint64_t limit,
                                                                           bool* passed) {
    Bytes body;
    const auto past_limit = [&]() -> std::optional<utils::Result<Bytes>> {
        if (body.size() <= limit)
            return std::nullopt;
        if (!passed)
            return utils::Result<Bytes>(std::unexpected(utils::HttpError::BodyTooLarge(body.size(), limit)));
        *passed = true;
        return utils::Result<Bytes>(std::move(body));
    };
    buffer.move_front_into(body, buffer.size());
    if (auto stop = past_limit())
        co_return std::move(*stop);
    std::array<std::uint8_t, 8192> block{};
    for (;;) {
        const ReadOutcome outcome = co_await read_some_until_close(stream, block);
        if (outcome.error) {
            co_return std::unexpected(utils::HttpError::InvalidHttpResponse("Failed to read body: " +
                                                                            detail::io_text(outcome.error))
                                          .with_cause(utils::HttpError::io_cause_of(outcome.error)));
        }
        if (outcome.bytes == 0)
            co_return body;
        body.insert(body.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(outcome.bytes));
        if (auto stop = past_limit())
            co_return std::move(*stop);
    }
}

template <AsyncReadStream S>
boost::asio::awaitable<utils::Result<std::string>> Http1Parser::read_line(S& stream, ReadBuffer& buffer) {
    // A line already whole in the buffer is taken at any length; a line that needs the stream may
    // hold at most max_line_bytes - 1 bytes before its CR LF.
    const std::size_t initial = buffer.size();
    std::size_t searched = 0;
    for (;;) {
        const auto data = buffer.data();
        for (std::size_t i = searched == 0 ? 0 : searched - 1; i + 1 < data.size(); ++i) {
            if (data[i] == '\r' && data[i + 1] == '\n') {
                if (i + 1 > initial && i >= max_line_bytes) {
                    co_return std::unexpected(utils::HttpError::InvalidHttpRequest("Line too long"));
                }
                auto text = detail::line_to_text(data.first(i));
                buffer.consume(i + 2);
                co_return text;
            }
        }
        searched = data.size();
        if (data.size() > initial && data.size() > max_line_bytes) {
            co_return std::unexpected(utils::HttpError::InvalidHttpRequest("Line too long"));
        }
        auto space = buffer.prepare(max_line_bytes);
        const ReadOutcome outcome = co_await read_some(stream, space);
        buffer.commit(outcome.bytes);
        if (outcome.error)
            co_return std::unexpected(utils::HttpError::from_io(outcome.error));
        if (outcome.bytes == 0) {
            co_return std::unexpected(
                utils::HttpError::InvalidHttpRequest("Connection closed while reading line"));
        }
    }
}

template <AsyncReadStream S>
boost::asio::awaitable<utils::Result<Bytes>> Http1Parser::read_exact(S& stream, ReadBuffer& buffer,
                                                                     std::uint64_t count) {
    Bytes out;
    buffer.move_front_into(out, static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size())));
    const std::size_t held = out.size();
    if (held < count) {
        out.resize(static_cast<std::size_t>(count));
        if (auto failure = co_await fill_exact(stream, std::span<std::uint8_t>(out).subspan(held))) {
            co_return std::unexpected(
                utils::HttpError::InvalidHttpRequest("Failed to read data: " + failure->message())
                    .with_cause(failure->io_cause()));
        }
    }
    co_return out;
}

}  // namespace kestrow::protocols::http1
