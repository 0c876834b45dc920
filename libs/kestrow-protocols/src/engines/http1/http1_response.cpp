#include "kestrow/protocols/engines/http1/http1_response.hpp"

#include "kestrow/protocols/engines/http1/message_framing.hpp"

namespace kestrow::protocols::http1 {

bool Http1Response::is_chunked() const {
    return headers_say_chunked(headers);
}

std::optional<std::uint64_t> Http1Response::content_length() const {
    return headers_content_length(headers);
}

bool Http1Response::is_keep_alive() const {
    return headers_keep_alive(headers, is_http11());
}

bool Http1Response::has_body(std::string_view request_method) const {
    if (request_method == "HEAD")
        return false;
    if (status < 200 || status == 204 || status == 304)
        return false;
    // A successful CONNECT turns the connection into a tunnel: what follows is not a body.
    if (request_method == "CONNECT" && status < 300)
        return false;
    return true;
}

}  // namespace kestrow::protocols::http1
