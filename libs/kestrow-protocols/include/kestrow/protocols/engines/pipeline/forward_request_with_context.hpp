#pragma once

#include "kestrow/net/throttle.hpp"
#include "kestrow/protocols/engines/http1/head_writer.hpp"
#include "kestrow/protocols/engines/http1/http1_request.hpp"
#include "kestrow/protocols/engines/http1/stream_io.hpp"
#include "kestrow/protocols/engines/http1/throttled_write.hpp"
#include "kestrow/protocols/engines/pipeline/pipeline_io.hpp"
#include "kestrow/protocols/engines/pipeline/request_breakpoints.hpp"
#include "kestrow/protocols/engines/pipeline/rule_context.hpp"
#include "kestrow/protocols/engines/pipeline/rule_helpers.hpp"
#include "kestrow/protocols/engines/pipeline/runtime_modifications.hpp"
#include "kestrow/protocols/engines/shared/origin_form.hpp"
#include "kestrow/utils/http_error.hpp"
#include "kestrow/utils/log.hpp"

#include <boost/asio/awaitable.hpp>

#include <variant>

namespace kestrow::protocols::pipeline {

// Writes one request (head and any in-memory body) upstream through the request limiter of the
// context, after the context's request-stage work on a copy. Used where the body, if any, follows
// by other means (the bypass relay sends the rest of the connection through a tunnel).
template <http1::AsyncWriteStream U>
boost::asio::awaitable<utils::Result<void>> forward_request_with_context(U& upstream,
                                                                         const http1::Http1Request& request,
                                                                         const ForwardRuleContext& context) {
    namespace fe = rules::forward_engine;
    http1::Http1Request copy = request;
    if (!context.request_stage_applied) {
        if (context.request_steps.empty()) {
            if (context.request_modifications) {
                if (auto done = apply_request_modifications(copy, *context.request_modifications); !done)
                    co_return std::unexpected(std::move(done.error()));
            }
            if (auto done = co_await apply_request_breakpoints(copy, context); !done)
                co_return std::unexpected(std::move(done.error()));
        } else {
            for (const auto& step : context.request_steps) {
                if (const auto* modify = std::get_if<fe::RequestPipelineStep::ModifyRequest>(&step.kind)) {
                    if (auto done = apply_request_modifications(copy, modify->config); !done)
                        co_return std::unexpected(std::move(done.error()));
                } else if (const auto* delay = std::get_if<fe::RequestPipelineStep::Delay>(&step.kind)) {
                    co_await sleep_ms(resolve_delay_ms(delay->delay_ms));
                } else if (const auto* breakpoint =
                               std::get_if<fe::RequestPipelineStep::Breakpoint>(&step.kind)) {
                    if (auto done = co_await apply_single_request_breakpoint(breakpoint->plan, copy, context);
                        !done)
                        co_return std::unexpected(std::move(done.error()));
                }
            }
        }
    }
    shared::sanitize_request_for_origin_upstream(copy);
    const auto throttle = effective_throttle_config(context.rule_throttle, context.global_rate_limits);
    auto limiter = net::ThrottleLimiter::from_request_config(throttle);
    if (auto head = co_await http1::write_request_head_with_limiter(upstream, limiter, copy); !head)
        co_return std::unexpected(std::move(head.error()));
    utils::logger()->info("请求限速配置 {}", debug_throttle(throttle));
    if (copy.body) {
        if (auto body =
                co_await http1::write_buffer_with_limiter(upstream, limiter, *copy.body, "request body");
            !body)
            co_return std::unexpected(std::move(body.error()));
    }
    if (const auto error = co_await flush_stream(upstream)) {
        co_return std::unexpected(
            utils::HttpError::ConnectionFailed("Failed to flush request: " + utils::io_error_text(error))
                .with_cause(utils::HttpError::io_cause_of(error)));
    }
    co_return utils::Result<void>{};
}

}  // namespace kestrow::protocols::pipeline
