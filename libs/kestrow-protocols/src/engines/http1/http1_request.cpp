#include "kestrow/protocols/engines/http1/http1_request.hpp"

#include "kestrow/protocols/engines/http1/message_framing.hpp"

namespace kestrow::protocols::http1 {

bool Http1Request::is_chunked() const {
    return headers_say_chunked(headers);
}

std::optional<std::uint64_t> Http1Request::content_length() const {
    return headers_content_length(headers);
}

bool Http1Request::is_keep_alive() const {
    return headers_keep_alive(headers, is_http11());
}

bool Http1Request::has_body() const {
    return headers.contains_ignoring_case("content-length") || is_chunked();
}

}  // namespace kestrow::protocols::http1
