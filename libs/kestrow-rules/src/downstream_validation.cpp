#include "kestrow/rules/proxy/downstream_validation.hpp"

#include <arpa/inet.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kestrow::rules::proxy {
namespace {

// Walks the text as code points; bytes that are not UTF-8 count as themselves.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
        // U+0080..U+009F are encoded as C2 80..C2 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    return false;
}

// An IP literal (an IPv6 one bracketed or not) or a host name: labels of letters, digits, "-" and "_"
// separated by dots. Anything else could never be reached, whatever the DNS says.
bool usable_proxy_host(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string text(host);
    unsigned char address[16];
    if (inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1)
        return true;
    if (host.size() > 253)
        return false;
    if (host.ends_with('.'))
        host.remove_suffix(1);
    std::size_t label = 0;
    for (const char c : host) {
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_';
        if (!allowed || ++label > 63)
            return false;
    }
    return label > 0;
}

}  // namespace

utils::Result<void> validate_proxy_auth(const ProxyAuth& auth) {
    if (auth.username.empty()) {
        return std::unexpected(utils::HttpError::InvalidConfig("Proxy username cannot be empty"));
    }
    if (auth.password.empty()) {
        return std::unexpected(utils::HttpError::InvalidConfig("Proxy password cannot be empty"));
    }
    if (has_control_character(auth.username)) {
        return std::unexpected(
            utils::HttpError::InvalidConfig("Proxy username contains invalid control characters"));
    }
    if (has_control_character(auth.password)) {
        return std::unexpected(
            utils::HttpError::InvalidConfig("Proxy password contains invalid control characters"));
    }
    return {};
}

utils::Result<void> validate_downstream_config(const DownstreamConfig& config) {
    if (config.host.empty()) {
        return std::unexpected(utils::HttpError::InvalidConfig("Downstream proxy host cannot be empty"));
    }
    if (config.port == 0) {
        return std::unexpected(utils::HttpError::InvalidConfig("Downstream proxy port cannot be 0"));
    }
    if (!usable_proxy_host(config.host)) {
        return std::unexpected(utils::HttpError::InvalidConfig(fmt::format(
            "Downstream proxy host \"{}\" is neither an IP address nor a host name", config.host)));
    }
    if (config.auth) {
        return validate_proxy_auth(*config.auth);
    }
    return {};
}

}  // namespace kestrow::rules::proxy
