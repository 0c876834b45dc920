#include "kestrow/core/status_page.hpp"

#include <algorithm>
#include <cctype>

#include "kestrow/core/proxy_manager.hpp"
#include "kestrow/utils/json_writer.hpp"
#include "kestrow/utils/url.hpp"

namespace kestrow::core {
namespace {

constexpr std::string_view kWhitespace = " \t\r\n\v\f";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

// Lines split at line feeds, one trailing carriage return removed.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (visit(line)) {
            return;
        }
        if (end == std::string_view::npos) {
            return;
        }
        start = end + 1;
    }
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace

std::optional<std::string> first_line_target(std::string_view request_text) {
    std::optional<std::string> target;
    for_each_line(request_text, [&](std::string_view line) {
        std::size_t position = 0;
        int token = 0;
        while (position < line.size()) {
            const auto begin = line.find_first_not_of(kWhitespace, position);
            if (begin == std::string_view::npos)
                break;
            const auto end = std::min(line.find_first_of(kWhitespace, begin), line.size());
            if (++token == 2) {
                target = std::string(line.substr(begin, end - begin));
                break;
            }
            position = end;
        }
        return true;  // only the first line counts
    });
    return target;
}

bool is_certificate_download_target(std::string_view target) {
    return target == "/ssl" || target.starts_with("/ssl?") || target.starts_with("/ssl/") ||
           target.find("/ssl?") != std::string_view::npos || target.find("/ssl/") != std::string_view::npos ||
           target.ends_with("/ssl");
}

std::optional<std::string> first_host_header(std::string_view request_text) {
    std::optional<std::string> host;
    for_each_line(request_text, [&](std::string_view line) {
        if (starts_with_ignoring_case(line, "host:")) {
            host = std::string(trim(line.substr(5)));
            return true;
        }
        return false;
    });
    return host;
}

bool wants_status_page(std::string_view peeked, std::uint16_t port) {
    const std::string text = utils::to_valid_utf8(peeked);
    const auto target = first_line_target(text);
    if (target && is_certificate_download_target(*target)) {
        return false;
    }
    if (!target)
        return false;
    // A full URL in the request line names the host, whatever the Host line says.
    if (const auto authority = utils::http_absolute_form_authority(*target))
        return ProxyManager::is_self_request(*authority, port);
    // Only a path asks the host of the Host line for a page. Any other target (a CONNECT's
    // "host:port", "*") asks for something else, even when the Host line names the proxy, as some
    // tunnel clients write it.
    if (!target->starts_with('/'))
        return false;
    const auto host = first_host_header(text);
    return host && ProxyManager::is_self_request(*host, port);
}

bool ProxyManager::is_self_request(std::string_view host, std::uint16_t port) {
    std::string_view name = host;
    std::uint32_t request_port = 80;
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        std::string_view digits = host.substr(colon + 1);
        if (digits.starts_with('+'))
            digits.remove_prefix(1);
        bool readable = !digits.empty();
        std::uint32_t value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') {
                readable = false;
                break;
            }
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            if (value > 65535) {
                readable = false;
                break;
            }
        }
        if (readable) {
            name = host.substr(0, colon);
            request_port = value;
        }
    }
    if (request_port != port) {
        return false;
    }
    // An IPv6 address in a Host value or a URL is written in brackets.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    return name == "localhost" || name == "127.0.0.1" || name == "0.0.0.0" || name == "::1" || name == "::";
}

}  // namespace kestrow::core
