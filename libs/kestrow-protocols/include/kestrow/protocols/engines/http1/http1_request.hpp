#pragma once

#include "kestrow/protocols/engines/http1/bytes.hpp"
#include "kestrow/protocols/engines/http1/header_map.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::protocols::http1 {

// One HTTP/1 request as the proxy holds it. A plain value: copied whole where a stage needs its own
// copy (the request as sent upstream), never shared between tasks.
struct Http1Request {
    std::string method;
    // The request target as received: absolute form, origin form or, for CONNECT, authority form.
    std::string uri;
    // Minor version of the request line: 0 for HTTP/1.0, 1 for HTTP/1.1.
    std::uint8_t version = 1;
    HeaderMap headers;
    // Absent until a stage takes the body into memory; the head reader always leaves it absent.
    std::optional<Bytes> body;

    bool is_http11() const noexcept { return version != 0; }

    // The first value whose name equals `name` ignoring ASCII case.
    std::optional<std::string_view> get_header(std::string_view name) const noexcept {
        return headers.get(name);
    }
    bool is_chunked() const;
    std::optional<std::uint64_t> content_length() const;
    bool is_keep_alive() const;
    // A Content-Length field (whatever its value) or chunked coding.
    bool has_body() const;

    friend bool operator==(const Http1Request&, const Http1Request&) = default;
};

}  // namespace kestrow::protocols::http1
