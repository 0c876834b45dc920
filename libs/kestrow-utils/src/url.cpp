#include "kestrow/utils/url.hpp"
#include "kestrow/utils/ascii.hpp"

#include "kestrow/utils/utf8.hpp"
#include "punycode.hpp"

#include <fmt/format.h>
#include <boost/url/ipv6_address.hpp>

#include <algorithm>
#include <array>

namespace kestrow::utils {
namespace {

using Failure = std::unexpected<std::string>;

Failure fail(std::string_view text) {
    return Failure(std::string(text));
}

constexpr std::string_view relative_without_base = "relative URL without a base";
constexpr std::string_view empty_host = "empty host";
constexpr std::string_view invalid_port = "invalid port number";
constexpr std::string_view invalid_ipv4 = "invalid IPv4 address";
constexpr std::string_view invalid_ipv6 = "invalid IPv6 address";
constexpr std::string_view invalid_domain_character = "invalid domain character";
constexpr std::string_view invalid_idn = "invalid international domain name";

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// --- percent-encode sets ----------------------------------------------------------------------

using EncodeSet = bool (*)(unsigned char);

bool c0_control_set(unsigned char c) {
    return c < 0x20 || c > 0x7E;
}
bool fragment_set(unsigned char c) {
    return c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool query_set(unsigned char c) {
    return c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool special_query_set(unsigned char c) {
    return query_set(c) || c == '\'';
}
bool path_set(unsigned char c) {
    return query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool userinfo_set(unsigned char c) {
    return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
           c == ']' || c == '^' || c == '|';
}

std::string percent_encode(std::string_view text, EncodeSet set) {
    // Most parts of a URL need no escape at all.
    const auto needs_escape =
        std::find_if(text.begin(), text.end(), [set](char c) { return set(static_cast<unsigned char>(c)); });
    if (needs_escape == text.end())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (set(byte)) {
            out += fmt::format("%{:02X}", byte);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// --- hosts --------------------------------------------------------------------------------------

bool is_forbidden_host_code_point(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
           c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' ||
           c == '|';
}

bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// One part of an IPv4 host: decimal, "0x" hex or leading-zero octal. None when it is no number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty())
        return std::nullopt;
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (const char c : part) {
        unsigned digit = 16;
        if (is_ascii_digit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (is_hex_digit(c)) {
            digit = static_cast<unsigned>(ascii_lower(c) - 'a') + 10;
        }
        if (digit >= radix)
            return std::nullopt;
        value = value * radix + digit;
        if (value > 0xFFFFFFFFull)
            value = 0x100000000ull;  // saturate: already too large for any part
    }
    return value;
}

bool ends_in_a_number(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit))
        return true;
    return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return fail(invalid_ipv4);
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number)
            return fail(invalid_ipv4);
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return fail(invalid_ipv4);
    }
    const std::size_t leading = numbers.size() - 1;
    if (numbers.back() >= (1ull << (8 * (4 - leading))))
        return fail(invalid_ipv4);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i < leading; ++i)
        address += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                       address & 0xFF);
}

// "[...]" in its compressed form: lower-case hex, the first longest run of two or more zero
// pieces written as "::", embedded IPv4 written as hex pieces.
std::expected<std::string, std::string> parse_ipv6(std::string_view inside) {
    const auto parsed = boost::urls::parse_ipv6_address(inside);
    if (!parsed)
        return fail(invalid_ipv6);
    const auto bytes = parsed->to_bytes();
    std::array<unsigned, 8> pieces{};
    for (std::size_t i = 0; i < 8; ++i)
        pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];

    std::size_t best_start = 8;
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && pieces[j] == 0)
            ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        out += fmt::format("{:x}", pieces[i]);
        if (i != 7)
            out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// Domain to ASCII: ASCII letters lower-cased, labels with other characters written as Punycode.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
    if (!check_utf8(domain))
        return fail(invalid_idn);
    std::string out;
    bool first = true;
    for (const auto label : split(domain, '.')) {
        if (!first)
            out.push_back('.');
        first = false;
        const bool ascii = std::all_of(label.begin(), label.end(), [](char c) { return (c & 0x80) == 0; });
        if (ascii) {
            out += to_ascii_lower(label);
            continue;
        }
        auto code_points = detail::decode_utf8(to_ascii_lower(label));
        const auto encoded = detail::punycode_encode(code_points);
        if (!encoded)
            return fail(invalid_idn);
        out += "xn--" + *encoded;
    }
    return out;
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']'))
            return fail(invalid_ipv6);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        // Hosts of other schemes are opaque: checked, escaped, otherwise kept as written.
        for (const char c : input) {
            if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
                return fail(invalid_domain_character);
        }
        return percent_encode(input, c0_control_set);
    }
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii)
        return ascii;
    if (ascii->empty())
        return fail(empty_host);
    for (const char c : *ascii) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return fail(invalid_domain_character);
    }
    if (ends_in_a_number(*ascii))
        return parse_ipv4(*ascii);
    return ascii;
}

// --- paths --------------------------------------------------------------------------------------

bool is_single_dot(std::string_view segment) {
    return segment == "." || to_ascii_lower(segment) == "%2e";
}

bool is_double_dot(std::string_view segment) {
    const auto lower = to_ascii_lower(segment);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// A path with no dot segment and nothing to escape stays as it is: the common case, without
// splitting it into segments.
bool is_plain_path(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), [](char c) { return path_set(static_cast<unsigned char>(c)); }))
        return false;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('/', start);
        const auto segment =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment.size() <= 6 && (is_single_dot(segment) || is_double_dot(segment)))
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

// `text` is everything after the first "/" of a hierarchical path.
std::string parse_hierarchical_path(std::string_view text) {
    if (is_plain_path(text)) {
        std::string out;
        out.reserve(text.size() + 1);
        out.push_back('/');
        out += text;
        return out;
    }
    std::vector<std::string> segments;
    const auto parts = split(text, '/');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const auto part = parts[i];
        if (is_double_dot(part)) {
            if (!segments.empty())
                segments.pop_back();
            if (last)
                segments.emplace_back();
        } else if (is_single_dot(part)) {
            if (last)
                segments.emplace_back();
        } else {
            segments.push_back(percent_encode(part, path_set));
        }
    }
    std::string out;
    for (const auto& segment : segments) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::expected<std::optional<std::uint16_t>, std::string> parse_port(std::string_view text,
                                                                    std::string_view scheme) {
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (!is_ascii_digit(c))
            return fail(invalid_port);
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535)
            return fail(invalid_port);
    }
    const auto port = static_cast<std::uint16_t>(value);
    if (default_port_for_scheme(scheme) == port)
        return std::nullopt;
    return port;
}

}  // namespace

std::optional<std::uint16_t> default_port_for_scheme(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

std::optional<std::string_view> http_absolute_form_authority(std::string_view request_target) {
    constexpr std::string_view scheme = "http://";
    if (!equals_ignoring_ascii_case(request_target.substr(0, scheme.size()), scheme))
        return std::nullopt;
    auto authority = request_target.substr(scheme.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.empty())
        return std::nullopt;
    return authority;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
            const auto hex = [](char c) { return is_ascii_digit(c) ? c - '0' : ascii_lower(c) - 'a' + 10; };
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto piece : split(query, '&')) {
        if (piece.empty())
            continue;
        const auto equals = piece.find('=');
        const auto decode = [](std::string_view text) {
            std::string spaced(text);
            std::replace(spaced.begin(), spaced.end(), '+', ' ');
            return utf8_lossy(percent_decode(spaced));
        };
        if (equals == std::string_view::npos) {
            pairs.emplace_back(decode(piece), std::string());
        } else {
            pairs.emplace_back(decode(piece.substr(0, equals)), decode(piece.substr(equals + 1)));
        }
    }
    return pairs;
}

bool Url::is_special() const noexcept {
    return is_special_scheme(scheme_);
}

std::string Url::host_for_connect() const {
    if (host_.size() >= 2 && host_.front() == '[' && host_.back() == ']')
        return host_.substr(1, host_.size() - 2);
    return host_;
}

std::optional<std::uint16_t> Url::port_or_default() const noexcept {
    return port_ ? port_ : default_port_for_scheme(scheme_);
}

std::string Url::path_and_query() const {
    return query_ ? path_ + "?" + *query_ : path_;
}

std::expected<Url, std::string> Url::parse(std::string_view raw) {
    // Browsers drop surrounding controls and blanks, and tabs and line breaks anywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20)
        raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20)
        raw.remove_suffix(1);
    std::string input;
    input.reserve(raw.size());
    for (const char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r')
            input.push_back(c);
    }

    std::size_t scheme_end = 0;
    if (input.empty() || !is_ascii_alpha(input[0]))
        return fail(relative_without_base);
    while (scheme_end < input.size() &&
           (is_ascii_alpha(input[scheme_end]) || is_ascii_digit(input[scheme_end]) ||
            input[scheme_end] == '+' || input[scheme_end] == '-' || input[scheme_end] == '.')) {
        ++scheme_end;
    }
    if (scheme_end == input.size() || input[scheme_end] != ':')
        return fail(relative_without_base);

    Url url;
    url.scheme_ = to_ascii_lower(std::string_view(input).substr(0, scheme_end));
    const bool special = url.is_special();
    const bool file = url.scheme_ == "file";
    std::string_view rest = std::string_view(input).substr(scheme_end + 1);

    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment_ = percent_encode(rest.substr(hash + 1), fragment_set);
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query_ = percent_encode(rest.substr(question + 1), special ? special_query_set : query_set);
        rest = rest.substr(0, question);
    }
    std::string head(rest);
    if (special)
        std::replace(head.begin(), head.end(), '\\', '/');
    std::string_view remaining = head;

    bool has_authority = false;
    if (special && !file) {
        // "http:host", "http:/host" and "http:////host" all name the host.
        while (remaining.starts_with('/'))
            remaining.remove_prefix(1);
        has_authority = true;
    } else if (remaining.starts_with("//")) {
        remaining.remove_prefix(2);
        has_authority = true;
    }

    if (has_authority) {
        const auto authority_end = remaining.find('/');
        std::string_view authority = remaining.substr(0, authority_end);
        remaining =
            authority_end == std::string_view::npos ? std::string_view{} : remaining.substr(authority_end);

        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const auto userinfo = authority.substr(0, at);
            const auto colon = userinfo.find(':');
            url.username_ = percent_encode(userinfo.substr(0, colon), userinfo_set);
            if (colon != std::string_view::npos)
                url.password_ = percent_encode(userinfo.substr(colon + 1), userinfo_set);
            authority = authority.substr(at + 1);
        }

        std::string_view host_text = authority;
        std::string_view port_text;
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos)
                return fail(invalid_ipv6);
            host_text = authority.substr(0, close + 1);
            const auto after = authority.substr(close + 1);
            if (!after.empty()) {
                if (!after.starts_with(':'))
                    return fail(invalid_port);
                port_text = after.substr(1);
            }
        } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
            host_text = authority.substr(0, colon);
            port_text = authority.substr(colon + 1);
        }

        if (host_text.empty()) {
            if (special && !file)
                return fail(empty_host);
            if (!port_text.empty() || !url.username_.empty() || !url.password_.empty())
                return fail(empty_host);
        } else {
            auto host = parse_host(host_text, special);
            if (!host)
                return std::unexpected(std::move(host.error()));
            url.host_ = std::move(*host);
        }
        if (file && url.host_ == "localhost")
            url.host_.clear();
        auto port = parse_port(port_text, url.scheme_);
        if (!port)
            return std::unexpected(std::move(port.error()));
        url.port_ = *port;
        url.has_host_ = true;
    } else if (file) {
        url.has_host_ = true;  // file URLs always carry an (empty) host
    }

    if (special) {
        // Special URLs always have a path beginning with "/".
        if (remaining.starts_with('/'))
            remaining.remove_prefix(1);
        url.path_ = parse_hierarchical_path(remaining);
    } else if (remaining.starts_with('/')) {
        url.path_ = parse_hierarchical_path(remaining.substr(1));
    } else if (!has_authority) {
        url.path_ = percent_encode(remaining, c0_control_set);  // an opaque path such as "mailto:a@b"
    }

    std::string serialized = url.scheme_ + ":";
    if (url.has_host_) {
        serialized += "//";
        if (!url.username_.empty() || !url.password_.empty()) {
            serialized += url.username_;
            if (!url.password_.empty())
                serialized += ":" + url.password_;
            serialized += "@";
        }
        serialized += url.host_;
        if (url.port_)
            serialized += fmt::format(":{}", *url.port_);
    } else if (url.path_.starts_with("//")) {
        serialized += "/.";  // keeps a path that starts with "//" from reading as an authority
    }
    serialized += url.path_;
    if (url.query_)
        serialized += "?" + *url.query_;
    if (url.fragment_)
        serialized += "#" + *url.fragment_;
    url.serialized_ = std::move(serialized);
    return url;
}

}  // namespace kestrow::utils
