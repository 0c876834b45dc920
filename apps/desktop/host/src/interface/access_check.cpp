#include "interface/access_check.hpp"

#include <fmt/format.h>

namespace kestrow::host::interface {
namespace {

namespace http = boost::beast::http;

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Every value of the named cookie in the request's Cookie headers.
bool cookie_token_matches(const http::request_header<>& request, const AccessToken& token) {
    for (const auto& field : request) {
        if (field.name() != http::field::cookie) {
            continue;
        }
        std::string_view rest(field.value().data(), field.value().size());
        while (!rest.empty()) {
            const auto end = rest.find(';');
            const auto pair = trim_blanks(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            const auto eq = pair.find('=');
            if (eq != std::string_view::npos && pair.substr(0, eq) == kTokenCookie &&
                token.matches(pair.substr(eq + 1))) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::string ServerAddress::authority() const {
    return fmt::format("127.0.0.1:{}", port);
}

std::string ServerAddress::origin() const {
    return fmt::format("http://127.0.0.1:{}", port);
}

std::string_view target_path(std::string_view target) {
    return target.substr(0, target.find('?'));
}

std::optional<std::string_view> query_parameter(std::string_view target, std::string_view name) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return std::nullopt;
    }
    auto rest = target.substr(question + 1);
    rest = rest.substr(0, rest.find('#'));
    while (!rest.empty()) {
        const auto end = rest.find('&');
        const auto pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            return eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        }
    }
    return std::nullopt;
}

AccessDecision check_access(const http::request_header<>& request, const ServerAddress& address,
                            const AccessToken& token) {
    // Exactly one Host naming this server: a rebound DNS name or a second Host header is refused.
    if (request.count(http::field::host) != 1 || request[http::field::host] != address.authority()) {
        return {};
    }
    if (const auto origins = request.count(http::field::origin);
        origins > 1 || (origins == 1 && request[http::field::origin] != address.origin())) {
        return {};
    }
    if (const auto header = request.find(kTokenHeader); header != request.end()) {
        return {token.matches(std::string_view(header->value().data(), header->value().size())), false};
    }
    if (cookie_token_matches(request, token)) {
        return {true, false};
    }
    const std::string_view target(request.target().data(), request.target().size());
    if (const auto query = query_parameter(target, kTokenQuery); query && token.matches(*query)) {
        return {true, true};
    }
    return {};
}

std::string token_cookie(const AccessToken& token) {
    return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kTokenCookie, token.text());
}

}  // namespace kestrow::host::interface
