#include "kestrow/protocols/engines/http1/header_merge.hpp"

#include "kestrow/protocols/engines/http1/ascii.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::protocols::http1 {

void merge_header_field(HeaderMap& headers, std::string name, std::string value, CookieJoin cookie_join) {
    auto* existing = headers.find(name);
    if (existing == nullptr) {
        headers.append_absent(std::move(name), std::move(value));
        return;
    }
    if (iequals_ascii(name, "content-length")) {
        if (trim_ascii(existing->value) != trim_ascii(value)) {
            utils::logger()->warn(
                "Conflicting duplicate Content-Length detected, keeping first value: first='{}' second='{}'",
                existing->value, value);
        }
        return;
    }
    if (iequals_ascii(name, "set-cookie")) {
        existing->value += '\n';
    } else if (cookie_join == CookieJoin::Semicolon && iequals_ascii(name, "cookie")) {
        existing->value += "; ";
    } else {
        existing->value += ", ";
    }
    existing->value += value;
}

}  // namespace kestrow::protocols::http1
