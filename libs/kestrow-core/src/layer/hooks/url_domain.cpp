#include "kestrow/core/layer/hooks/url_domain.hpp"

#include <cstddef>
#include <optional>

#include "kestrow/utils/url.hpp"

namespace kestrow::core {

namespace {

bool is_url_domain_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool is_url_domain_digit(char c) {
    return c >= '0' && c <= '9';
}

bool ends_authority(char c) {
    return c == '/' || c == '?' || c == '#';
}

// A dotted IPv4 address in the form the parser writes back unchanged: four decimal parts 0..255
// without leading zeros.
bool is_canonical_ipv4(std::string_view host) {
    int parts = 0;
    std::size_t start = 0;
    while (start <= host.size()) {
        auto end = host.find('.', start);
        if (end == std::string_view::npos) {
            end = host.size();
        }
        const auto part = host.substr(start, end - start);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) {
            return false;
        }
        int value = 0;
        for (const char c : part) {
            if (!is_url_domain_digit(c)) {
                return false;
            }
            value = value * 10 + (c - '0');
        }
        if (value > 255 || ++parts > 4) {
            return false;
        }
        start = end + 1;
    }
    return parts == 4;
}

// The host when the URL is one the parser would leave as written; none when the full parser must
// decide (other schemes, user info, upper case, escapes, IDNA labels, IPv6, unusual IPv4 forms,
// empty labels, odd ports ...).
std::optional<std::string_view> plain_url_host(std::string_view url) {
    std::string_view rest;
    if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else if (url.starts_with("https://")) {
        rest = url.substr(8);
    } else {
        return std::nullopt;
    }
    std::size_t host_end = 0;
    while (host_end < rest.size() && is_url_domain_host_char(rest[host_end])) {
        ++host_end;
    }
    const auto host = rest.substr(0, host_end);
    if (host.empty() || host.front() == '.' || host.back() == '.' ||
        host.find("..") != std::string_view::npos || host.find("xn--") != std::string_view::npos) {
        return std::nullopt;
    }
    auto after = rest.substr(host_end);
    if (!after.empty() && after.front() == ':') {
        std::size_t digits = 1;
        while (digits < after.size() && is_url_domain_digit(after[digits])) {
            ++digits;
        }
        // One to five digits, at most 65535.
        if (digits == 1 || digits > 6) {
            return std::nullopt;
        }
        long port = 0;
        for (std::size_t i = 1; i < digits; ++i) {
            port = port * 10 + (after[i] - '0');
        }
        if (port > 65535) {
            return std::nullopt;
        }
        after = after.substr(digits);
    }
    if (!after.empty() && !ends_authority(after.front())) {
        return std::nullopt;
    }
    // A host whose last label starts with a digit may be an IPv4 number in another notation.
    const auto last_dot = host.rfind('.');
    const char last_label_start = host[last_dot == std::string_view::npos ? 0 : last_dot + 1];
    if (is_url_domain_digit(last_label_start) && !is_canonical_ipv4(host)) {
        return std::nullopt;
    }
    return host;
}

}  // namespace

std::string url_domain(std::string_view url) {
    if (const auto host = plain_url_host(url)) {
        return std::string(*host);
    }
    if (const auto parsed = utils::Url::parse(url); parsed && parsed->has_host()) {
        return parsed->host();
    }
    return {};
}

}  // namespace kestrow::core
