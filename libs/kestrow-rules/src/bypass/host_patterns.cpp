#include "kestrow/rules/bypass/host_patterns.hpp"
#include "kestrow/utils/ascii.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kestrow/rules/unicode_trim.hpp"
#include "kestrow/utils/parse_int.hpp"

namespace kestrow::rules::bypass {

namespace {

using Kind = DomainPattern::Kind;

using utils::ascii_lower;

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

std::string_view cut_before(std::string_view text, char stop) {
    const auto at = text.find(stop);
    return at == std::string_view::npos ? text : text.substr(0, at);
}

// One or more ASCII digits (an optional leading "+") worth at most 65535.
bool is_port_text(std::string_view text) {
    return utils::parse_integer<std::uint16_t>(text).has_value();
}

std::vector<std::string_view> split_labels(std::string_view text) {
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            labels.push_back(text.substr(start));
            return labels;
        }
        labels.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

bool matches_wildcard_pattern(std::string_view pattern, std::string_view host) {
    const bool suffix_form = pattern.starts_with("*.") &&
                             std::count(pattern.begin(), pattern.end(), '*') == 1 && !pattern.ends_with(".*");
    if (suffix_form) {
        const auto suffix = pattern.substr(2);
        // The bare suffix is not its own subdomain.
        if (equal_ignoring_ascii_case(host, suffix)) {
            return false;
        }
        return host.size() > suffix.size() && host.ends_with(suffix) &&
               host[host.size() - suffix.size() - 1] == '.';
    }
    const auto pattern_labels = split_labels(pattern);
    const auto host_labels = split_labels(host);
    if (pattern_labels.size() != host_labels.size()) {
        return false;
    }
    for (std::size_t i = 0; i < pattern_labels.size(); ++i) {
        if (pattern_labels[i] != "*" && !equal_ignoring_ascii_case(pattern_labels[i], host_labels[i])) {
            return false;
        }
    }
    return true;
}

bool matches_wildcard_suffix_pattern(std::string_view pattern, std::string_view host) {
    if (!pattern.starts_with("*.") || !pattern.substr(2).ends_with(".*")) {
        return false;
    }
    const auto middle = pattern.substr(2, pattern.size() - 4);
    std::string needle;
    needle.reserve(middle.size() + 2);
    needle += '.';
    needle += middle;
    needle += '.';
    return host.find(needle) != std::string_view::npos;
}

Kind classify(std::string_view text) {
    if (text.starts_with("*.") && text.ends_with(".*")) {
        return Kind::WildcardSuffix;
    }
    if (text.find('*') != std::string_view::npos) {
        return Kind::Wildcard;
    }
    return Kind::Exact;
}

}  // namespace

std::optional<std::string> normalize_bypass_rule_input(std::string_view input) {
    std::string_view text = trim_unicode_whitespace(input);
    if (text.empty()) {
        return std::nullopt;
    }
    if (const auto scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
        text.remove_prefix(scheme_end + 3);
    }
    text = cut_before(cut_before(cut_before(text, '/'), '?'), '#');
    text = trim_unicode_whitespace(text);
    if (text.empty()) {
        return std::nullopt;
    }
    if (text.front() == '[') {
        if (const auto close = text.find(']'); close != std::string_view::npos) {
            text = text.substr(1, close - 1);
        } else {
            text.remove_prefix(std::min(text.find_first_not_of('['), text.size()));
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        // Exactly one colon: host and port. Two or more is an unbracketed IPv6 literal, kept whole.
        const auto colon = text.find(':');
        if (is_port_text(text.substr(colon + 1))) {
            text = text.substr(0, colon);
        }
    }
    text = trim_unicode_whitespace(text);
    while (!text.empty() && text.back() == '.') {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::string host(text);
    std::transform(host.begin(), host.end(), host.begin(), ascii_lower);
    return host;
}

std::optional<DomainPattern> domain_pattern_from_input(std::string_view input) {
    auto normalized = normalize_bypass_rule_input(input);
    if (!normalized) {
        return std::nullopt;
    }
    const Kind kind = classify(*normalized);
    return DomainPattern{kind, std::move(*normalized)};
}

bool domain_pattern_matches(const DomainPattern& pattern, std::string_view host) {
    const auto normalized_host = normalize_bypass_rule_input(host);
    if (!normalized_host) {
        return false;
    }
    const auto normalized_pattern = normalize_bypass_rule_input(pattern.pattern);
    if (!normalized_pattern) {
        return false;
    }
    switch (pattern.kind) {
        case Kind::Exact:
            return equal_ignoring_ascii_case(*normalized_pattern, *normalized_host);
        case Kind::Wildcard:
            return matches_wildcard_pattern(*normalized_pattern, *normalized_host);
        case Kind::WildcardSuffix:
            return matches_wildcard_suffix_pattern(*normalized_pattern, *normalized_host);
    }
    return false;
}

}  // namespace kestrow::rules::bypass

namespace kestrow::rules::forward_config {

bypass::DomainPattern string_to_domain_pattern(std::string_view text) {
    return bypass::DomainPattern{bypass::classify(text), std::string(text)};
}

}  // namespace kestrow::rules::forward_config
