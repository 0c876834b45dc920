#pragma once

#include <string>

// What the HTTP/1 engines report to the session hooks.
namespace kestrow::protocols::http1::hooks {

// "1.1" for an HTTP/1.1 message, "1.0" otherwise.
inline std::string http_version_string(bool is_http11) {
    return is_http11 ? "1.1" : "1.0";
}

}  // namespace kestrow::protocols::http1::hooks
