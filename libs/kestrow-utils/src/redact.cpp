#include "kestrow/utils/redact.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace kestrow::utils {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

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
                       [&](std::string_view known) { return iequals(name, known); });
}

std::string redact_header_value(std::string_view name, std::string_view value) {
    name = trim(name);
    if (iequals(name, "authorization") || iequals(name, "proxy-authorization"))
        return redact_authorization(value);
    if (iequals(name, "cookie"))
        return redact_cookie(value);
    if (iequals(name, "set-cookie"))
        return redact_set_cookie(value);
    return std::string(value);
}

std::string redact_url_userinfo(std::string_view url) {
    const auto scheme_end = url.find("://");
    // An authority alone, as a CONNECT request names its target: "user:pw@host:443".
    const bool authority_form =
        scheme_end == std::string_view::npos && url.find_first_of("/?# ") == std::string_view::npos;
    if (scheme_end == std::string_view::npos && !authority_form)
        return std::string(url);
    const auto authority_begin = authority_form ? 0 : scheme_end + 3;
    auto authority_end = url.find_first_of("/?#", authority_begin);
    if (authority_end == std::string_view::npos)
        authority_end = url.size();
    const auto authority = url.substr(authority_begin, authority_end - authority_begin);
    // The last "@" ends the user information: passwords may themselves contain an unescaped "@".
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    std::string out(url.substr(0, authority_begin));
    out += kRedacted;
    out += url.substr(authority_begin + at);
    return out;
}

std::string redact_secret(std::string_view secret) {
    return secret.empty() ? std::string() : std::string(kRedacted);
}

}  // namespace kestrow::utils
