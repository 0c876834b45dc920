#include "kestrow/protocols/engines/pipeline/response_pipeline.hpp"

#include "kestrow/protocols/engines/http1/ascii.hpp"
#include "kestrow/protocols/engines/pipeline/runtime_modifications.hpp"
#include "kestrow/protocols/engines/shared/hooks.hpp"

#include <algorithm>

namespace kestrow::protocols::pipeline::detail {

void warn_if_response_body_operations(const ForwardRuleContext& context) {
    if (context.response_modifications && has_body_operation(*context.response_modifications))
        utils::logger()->warn("Streaming response body modifications are not supported, ignoring");
}

void apply_streaming_response_modifications(http1::Http1Response& response,
                                            const ForwardRuleContext& context) {
    if (context.response_modifications) {
        const http1::HeaderMap* extra =
            context.extra_response_headers ? &*context.extra_response_headers : nullptr;
        // Status and header operations cannot fail; the body operations are not run here.
        (void)apply_response_modifications(response, without_body_operations(*context.response_modifications),
                                           extra);
        return;
    }
    if (context.extra_response_headers) {
        for (const auto& field : *context.extra_response_headers)
            response.headers.insert(field.name, field.value);
    }
}

void put_body_start_in_front(http1::ReadBuffer& buffer, std::span<const std::uint8_t> start,
                             http1::BodyFraming framing) {
    if (start.empty())
        return;
    http1::Bytes joined;
    joined.reserve(start.size() + buffer.size() + http1::kChunkFramingBytes);
    if (framing.mode == http1::BodyMode::Chunked)
        http1::append_chunk(joined, start);
    else
        joined.insert(joined.end(), start.begin(), start.end());
    const auto rest = buffer.data();
    joined.insert(joined.end(), rest.begin(), rest.end());
    buffer.clear();
    buffer.append(joined);
}

void restore_response_framing(http1::Http1Response& response, http1::BodyFraming framing) {
    const auto count_named = [&](std::string_view name) {
        return std::ranges::count_if(response.headers, [&](const http1::HeaderField& field) {
            return http1::iequals_ascii(field.name, name);
        });
    };
    switch (framing.mode) {
        case http1::BodyMode::None:
            return;
        case http1::BodyMode::Chunked:
            if (!response.is_chunked() || count_named("content-length") != 0) {
                http1::remove_body_framing_headers(response.headers);
                response.headers.insert("Transfer-Encoding", "chunked");
            }
            return;
        case http1::BodyMode::ContentLength:
            if (count_named("transfer-encoding") != 0 || count_named("content-length") != 1 ||
                response.content_length() != framing.length) {
                http1::remove_body_framing_headers(response.headers);
                response.headers.insert("Content-Length", std::to_string(framing.length));
            }
            return;
        case http1::BodyMode::UntilClose:
            if (count_named("content-length") != 0 || response.is_chunked())
                http1::remove_body_framing_headers(response.headers);
            // The client can only find the end of this body by the close; tell it not to reuse.
            if (response.is_keep_alive())
                http1::set_header_value(response.headers, "Connection", "close");
            return;
    }
}

core::ResponseInfo streamed_response_report(const http1::Http1Response& response, std::uint64_t body_bytes,
                                            const std::optional<std::string>& capture_file_name,
                                            bool truncated) {
    core::ResponseInfo info;
    info.status_code = response.status;
    info.status_message = response.reason;
    info.headers = shared::hooks::to_core_headers(response.headers);
    info.set_cookies = response.set_cookies;
    info.http_version = shared::hooks::http_version_string(response.is_http11());
    info.body_size = body_bytes;
    info.body_truncated = truncated;
    info.content_length = response.content_length();
    info.body_storage = capture_file_name;
    info.body_type = shared::hooks::detect_body_type(response.headers);
    info.is_streaming = true;
    info.response_cancelled = false;
    return info;
}

core::ResponseInfo buffered_response_report(const http1::Http1Response& response) {
    core::ResponseInfo info;
    const std::uint64_t length = response.body ? response.body->size() : 0;
    info.status_code = response.status;
    info.status_message = response.reason;
    info.headers = shared::hooks::to_core_headers(response.headers);
    info.set_cookies = response.set_cookies;
    info.http_version = shared::hooks::http_version_string(response.is_http11());
    info.body_size = length;
    info.body_truncated = false;
    info.content_length = length;
    info.body_storage = "memory";
    info.body_type = shared::hooks::detect_body_type(response.headers);
    if (response.body)
        info.body = *response.body;
    info.is_streaming = false;
    info.response_cancelled = false;
    return info;
}

}  // namespace kestrow::protocols::pipeline::detail
