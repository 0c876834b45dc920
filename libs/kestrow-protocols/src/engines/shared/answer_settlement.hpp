#pragma once

#include "kestrow/core/session_final_info.hpp"
#include "kestrow/net/closing_answer.hpp"
#include "kestrow/net/tls_stream_adapter.hpp"
#include "kestrow/protocols/engines/http1/http1_response.hpp"
#include "kestrow/utils/http_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A session's record is settled from what went to the client, never from what the origin said
// before a rule, a breakpoint or a failure changed it. Every road ends its requests through these.
namespace kestrow::protocols::shared {

// The status line of an answer that reached the client.
struct SentStatus {
    std::uint16_t code = 0;
    std::string reason;
};

// Whether `response` is the answer that replaced a response aborted at a breakpoint.
bool is_breakpoint_abort_answer(const http1::Http1Response& response);

// Settles `record` from `sent`, the answer as it went to the client: its status line, headers and
// cookies.
// The answer to a response aborted at a breakpoint is an error with the abort's text, and cancelled.
// The body is the caller's to say.
void settle_from_answer(core::SessionFinalInfo& record, const http1::Http1Response& sent);

// The status of the answer to an exchange that failed before anything reached the client: 504 when a
// time limit ran out, else 502.
std::uint16_t failure_status(const utils::HttpError& error);

// That answer: "502 Bad Gateway" (or "504 Gateway Timeout") with `text` as its body; it closes the
// connection.
net::ClosingAnswer failure_answer(const utils::HttpError& error, std::string_view text);

// Writes `answer` to `client`; the status line that reached it, none when the write failed.
boost::asio::awaitable<std::optional<SentStatus>> answer_closing(net::AnyByteStream& client,
                                                                 const net::ClosingAnswer& answer);

// Writes the failure answer to `client`; the status line that reached it, none when the write failed.
boost::asio::awaitable<std::optional<SentStatus>> answer_failure(net::AnyByteStream& client,
                                                                 const utils::HttpError& error,
                                                                 std::string_view text);

// The answer to a request the user aborted at a request breakpoint, before it went upstream: 499
// marked with the abort header ("request") and the abort's body; it closes the connection.
http1::Http1Response request_abort_answer();

// Writes that answer to `client`; the status line that reached it, none when the write failed.
boost::asio::awaitable<std::optional<SentStatus>> answer_request_abort(net::AnyByteStream& client);

// Settles `record` with the status line the client got: code and text (neither when it got nothing).
void settle_sent_status(core::SessionFinalInfo& record, std::optional<SentStatus> sent);

// Settles `record` as a request aborted at a breakpoint: the status line the client got (none when it
// got nothing) and the abort's error text.
void settle_request_abort(core::SessionFinalInfo& record, std::optional<SentStatus> sent);

// Settles `record` as failed with `text`: the status line the client got (none when it got nothing).
void settle_failure(core::SessionFinalInfo& record, std::optional<SentStatus> sent, std::string text);

}  // namespace kestrow::protocols::shared
