#include "engines/shared/answer_settlement.hpp"

#include "kestrow/core/breakpoint_abort.hpp"
#include "kestrow/protocols/engines/http1/ascii.hpp"
#include "kestrow/protocols/engines/pipeline/buffered_response_rules.hpp"
#include "kestrow/protocols/engines/pipeline/response_breakpoints.hpp"
#include "kestrow/protocols/engines/shared/hooks.hpp"

#include <utility>

namespace kestrow::protocols::shared {

bool is_breakpoint_abort_answer(const http1::Http1Response& response) {
    for (const auto& field : response.headers) {
        if (http1::iequals_ascii(field.name, core::kBreakpointAbortHeaderName) &&
            http1::iequals_ascii(field.value, core::kBreakpointAbortHeaderValue))
            return true;
    }
    return false;
}

void settle_from_answer(core::SessionFinalInfo& record, const http1::Http1Response& sent) {
    record.status_code = sent.status;
    record.status_message = sent.reason;
    record.response_headers = shared::hooks::to_core_headers(sent.headers);
    // A length added only to frame a head that ended its stream never went out.
    if (sent.length_added_for_framing && sent.content_length() == 0)
        std::erase_if(*record.response_headers,
                      [](const auto& field) { return http1::iequals_ascii(field.first, "content-length"); });
    record.response_set_cookies = sent.set_cookies;
    if (is_breakpoint_abort_answer(sent)) {
        record.error = true;
        record.error_msg = core::breakpoint_abort_response_error();
        record.response_cancelled = true;
        return;
    }
    if (!record.error)
        record.error = false;
}

std::uint16_t failure_status(const utils::HttpError& error) {
    using Kind = utils::HttpError::Kind;
    return error.kind() == Kind::ConnectionTimeout || error.kind() == Kind::DownstreamTimeout ? 504 : 502;
}

net::ClosingAnswer failure_answer(const utils::HttpError& error, std::string_view text) {
    const auto status = failure_status(error);
    return net::closing_answer(status, status == 504 ? "Gateway Timeout" : "Bad Gateway", text);
}

boost::asio::awaitable<std::optional<SentStatus>> answer_closing(net::AnyByteStream& client,
                                                                 const net::ClosingAnswer& answer) {
    http1::NoWriteLimit no_limit;
    auto written = co_await pipeline::write_whole_response(
        client, no_limit, pipeline::closing_response(answer), "response body");
    if (!written)
        co_return std::nullopt;
    co_return SentStatus{answer.status, std::string(answer.reason)};
}

boost::asio::awaitable<std::optional<SentStatus>> answer_failure(net::AnyByteStream& client,
                                                                 const utils::HttpError& error,
                                                                 std::string_view text) {
    co_return co_await answer_closing(client, failure_answer(error, text));
}

http1::Http1Response request_abort_answer() {
    http1::Http1Response response;
    response.status = 499;
    response.reason = "Breakpoint Aborted";
    response.headers.insert("Content-Type", "text/plain; charset=utf-8");
    response.headers.insert("Connection", "close");
    response.headers.insert(std::string(core::kBreakpointAbortHeaderName),
                            std::string(core::kBreakpointAbortRequestHeaderValue));
    const auto body = pipeline::breakpoint_abort_body;
    response.headers.insert("Content-Length", std::to_string(body.size()));
    response.body = http1::Bytes(body.begin(), body.end());
    return response;
}

boost::asio::awaitable<std::optional<SentStatus>> answer_request_abort(net::AnyByteStream& client) {
    auto answer = request_abort_answer();
    http1::NoWriteLimit no_limit;
    auto written = co_await pipeline::write_whole_response(client, no_limit, answer, "response body");
    if (!written)
        co_return std::nullopt;
    co_return SentStatus{answer.status, std::move(answer.reason)};
}

void settle_sent_status(core::SessionFinalInfo& record, std::optional<SentStatus> sent) {
    if (!sent) {
        record.status_code.reset();
        record.status_message.reset();
        return;
    }
    record.status_code = sent->code;
    record.status_message = std::move(sent->reason);
}

void settle_request_abort(core::SessionFinalInfo& record, std::optional<SentStatus> sent) {
    settle_sent_status(record, std::move(sent));
    record.error = true;
    record.error_msg = core::breakpoint_abort_request_error();
}

void settle_failure(core::SessionFinalInfo& record, std::optional<SentStatus> sent, std::string text) {
    settle_sent_status(record, std::move(sent));
    record.error = true;
    record.error_msg = std::move(text);
}

}  // namespace kestrow::protocols::shared
