#include "kestrow/protocols/engines/pipeline/request_pipeline.hpp"

#include "kestrow/protocols/engines/http1/ascii.hpp"

#include <algorithm>

namespace kestrow::protocols::pipeline::detail {

namespace fe = rules::forward_engine;

void warn_if_request_body_operations(const ForwardRuleContext& context) {
    bool found = false;
    if (!context.request_steps.empty()) {
        for (const auto& step : context.request_steps) {
            if (const auto* modify = std::get_if<fe::RequestPipelineStep::ModifyRequest>(&step.kind))
                found = found || has_body_operation(modify->config);
        }
    } else if (context.request_modifications) {
        found = has_body_operation(*context.request_modifications);
    }
    if (found)
        utils::logger()->warn("Streaming request body modifications are not supported, ignoring");
}

utils::Result<void> apply_request_header_modifications(http1::Http1Request& request,
                                                       const fe::ModifyRequestConfig& config) {
    // A body edit would start from an empty body here and replace what the client sends; as the
    // warning says, it is left out on this road.
    return apply_request_modifications(request, without_body_operations(config));
}

void restore_request_framing(http1::Http1Request& request, bool chunked,
                             std::optional<std::uint64_t> length) {
    if (chunked) {
        const bool clean = request.is_chunked() && !request.headers.contains_ignoring_case("content-length");
        if (!clean) {
            http1::remove_body_framing_headers(request.headers);
            request.headers.insert("Transfer-Encoding", "chunked");
        }
        return;
    }
    if (!length)
        return;
    const bool clean = !request.headers.contains_ignoring_case("transfer-encoding") &&
                       request.content_length() == length &&
                       std::ranges::count_if(request.headers, [](const http1::HeaderField& field) {
                           return http1::iequals_ascii(field.name, "content-length");
                       }) == 1;
    if (!clean) {
        http1::remove_body_framing_headers(request.headers);
        request.headers.insert("Content-Length", std::to_string(*length));
    }
}

void frame_body_in_memory(http1::Http1Request& request) {
    http1::remove_transfer_encoding_header(request.headers);
    http1::remove_content_length_header(request.headers);
    request.headers.insert("Content-Length", std::to_string(request.body ? request.body->size() : 0));
}

std::optional<http1::Http1Request> head_for_proxy(const http1::Http1Request& request,
                                                  const ForwardRuleContext& context) {
    if (!context.absolute_target_for_proxy)
        return std::nullopt;
    http1::Http1Request head;
    head.method = request.method;
    head.uri = *context.absolute_target_for_proxy;
    head.version = request.version;
    head.headers = request.headers;
    if (context.proxy_authorization)
        head.headers.insert("Proxy-Authorization", *context.proxy_authorization);
    return head;
}

}  // namespace kestrow::protocols::pipeline::detail
