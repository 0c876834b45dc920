#include "kestrow/utils/redact.hpp"
#include "kestrow/utils/ascii.hpp"
#include "kestrow/utils/url_credentials.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace kestrow::utils {
namespace {

std::string_view trim(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// "name=value" becomes "name=[REDACTED]"; a piece without "=" is hidden whole, as it may be a bare token.
void append_hidden_pair(std::string& out, std::string_view pair) {
    pair = trim(pair);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
        out += kRedacted;
        return;
    }
    out += trim(pair.substr(0, eq));
    out += '=';
    out += kRedacted;
}

std::string redact_authorization(std::string_view value) {
    value = trim(value);
    if (value.empty())
        return {};
    const auto space = value.find_first_of(" \t");
    if (space == std::string_view::npos)
        return std::string(kRedacted);
    std::string out(value.substr(0, space));
    out += ' ';
    out += kRedacted;
    return out;
}

std::string redact_cookie(std::string_view value) {
    std::string out;
    bool first = true;
    while (true) {
        const auto semi = value.find(';');
        const auto piece = trim(value.substr(0, semi));
        if (!piece.empty()) {
            if (!first)
                out += "; ";
            append_hidden_pair(out, piece);
            first = false;
        }
        if (semi == std::string_view::npos)
            break;
        value.remove_prefix(semi + 1);
    }
    return out;
}

std::string redact_set_cookie(std::string_view value) {
    // Only the leading name=value pair is the cookie; the attributes (Path, Expires, ...) hold nothing
    // secret and help when reading a log.
    const auto semi = value.find(';');
    std::string out;
    if (!trim(value.substr(0, semi)).empty())
        append_hidden_pair(out, value.substr(0, semi));
    if (semi != std::string_view::npos)
        out += value.substr(semi);
    return out;
}

}  // namespace

bool is_sensitive_header(std::string_view name) {
    static constexpr std::array<std::string_view, 4> kNames{"authorization", "proxy-authorization", "cookie",
                                                            "set-cookie"};
    name = trim(name);
    return std::any_of(kNames.begin(), kNames.end(),
                       [&](std::string_view known) { return equals_ignoring_ascii_case(name, known); });
}

std::string redact_header_value(std::string_view name, std::string_view value) {
    name = trim(name);
    if (equals_ignoring_ascii_case(name, "authorization") ||
        equals_ignoring_ascii_case(name, "proxy-authorization"))
        return redact_authorization(value);
    if (equals_ignoring_ascii_case(name, "cookie"))
        return redact_cookie(value);
    if (equals_ignoring_ascii_case(name, "set-cookie"))
        return redact_set_cookie(value);
    return std::string(value);
}

namespace {

// Where the user information of a URL lies: from the start of the authority (after "://", or the
// start of the text when the scheme was left out, as in "user:pw@host:port") to the last "@" before
// the path, query or fragment. Passwords may themselves hold an unescaped "@".
struct UrlUserinfo {
    std::size_t begin = 0;
    std::size_t at = 0;
};

std::optional<UrlUserinfo> find_url_userinfo(std::string_view url) {
    const auto scheme_end = url.find("://");
    const auto authority_begin = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    auto authority_end = url.find_first_of("/?#", authority_begin);
    if (authority_end == std::string_view::npos)
        authority_end = url.size();
    const auto at = url.substr(authority_begin, authority_end - authority_begin).rfind('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    return UrlUserinfo{authority_begin, authority_begin + at};
}

}  // namespace

std::string redact_url_userinfo(std::string_view url) {
    const auto userinfo = find_url_userinfo(url);
    if (!userinfo)
        return std::string(url);
    std::string out(url.substr(0, userinfo->begin));
    out += kRedacted;
    out += url.substr(userinfo->at);
    return out;
}

std::string mask_url_credentials(std::string_view url) {
    const auto userinfo = find_url_userinfo(url);
    if (!userinfo)
        return std::string(url);
    const auto text = url.substr(userinfo->begin, userinfo->at - userinfo->begin);
    const auto colon = text.find(':');
    const auto user = text.substr(0, colon);
    std::string out(url.substr(0, userinfo->begin));
    out += user.empty() ? "" : "****";
    if (colon != std::string_view::npos)
        out += ":****";
    out += url.substr(userinfo->at);
    return out;
}

std::string redact_secret(std::string_view secret) {
    return secret.empty() ? std::string() : std::string(kRedacted);
}

}  // namespace kestrow::utils
