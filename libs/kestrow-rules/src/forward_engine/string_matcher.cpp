#include "kestrow/rules/forward_engine/string_matcher.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <vector>

#include "kestrow/rules/forward_engine/wildcard.hpp"
#include "kestrow/utils/json_debug.hpp"

namespace kestrow::rules::forward_engine {

namespace {

using forward_config::StringMatcherTypeConfig;

RE2::Options quiet_options() {
    RE2::Options options;
    // Bad user patterns are an ordinary outcome here, not something for stderr.
    options.set_log_errors(false);
    return options;
}

// Matches the whole of `text` (the expression carries its own anchors) and returns every group's text;
// a group that took nothing (or did not take part) gives the empty text.
std::optional<std::vector<std::string>> match_groups(const RE2& re, std::string_view text) {
    if (!re.ok()) {
        return std::nullopt;
    }
    const int groups = re.NumberOfCapturingGroups();
    std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(groups) + 1);
    if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, pieces.data(),
                  groups + 1)) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(groups));
    for (int i = 1; i <= groups; ++i) {
        const auto& piece = pieces[static_cast<std::size_t>(i)];
        out.emplace_back(piece.data() == nullptr ? std::string() : std::string(piece.data(), piece.size()));
    }
    return out;
}

std::string quote(std::string_view text) {
    return RE2::QuoteMeta(re2::StringPiece(text.data(), text.size()));
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Group names as the placeholder syntax accepts them: a word character that is not a digit first, then
// word characters. The engine alone would also take a leading digit.
bool is_acceptable_group_name(std::string_view name) {
    if (name.empty() || is_ascii_digit(name.front())) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || c == '_' || is_ascii_digit(c) || (c >= 'a' && c <= 'z') ||
               (c >= 'A' && c <= 'Z');
    });
}

std::string_view type_name(StringMatcherType type) {
    switch (type) {
        case StringMatcherType::Exact:
            return "Exact";
        case StringMatcherType::Wildcard:
            return "Wildcard";
        case StringMatcherType::Regex:
            return "Regex";
        case StringMatcherType::Exists:
            return "Exists";
        case StringMatcherType::Template:
            return "Template";
    }
    return "Exact";
}

}  // namespace

StringMatcher StringMatcher::from_config(const forward_config::StringMatcherConfig& config) {
    StringMatcherType type = StringMatcherType::Exact;
    switch (config.matcher_type) {
        case StringMatcherTypeConfig::Exact:
            type = StringMatcherType::Exact;
            break;
        case StringMatcherTypeConfig::Wildcard:
            type = StringMatcherType::Wildcard;
            break;
        case StringMatcherTypeConfig::Regex:
            type = StringMatcherType::Regex;
            break;
        case StringMatcherTypeConfig::Exists:
            type = StringMatcherType::Exists;
            break;
        case StringMatcherTypeConfig::Template:
            type = StringMatcherType::Template;
            break;
    }
    return StringMatcher{type, config.value};
}

bool StringMatcher::matches(std::string_view text) const {
    switch (matcher_type) {
        case StringMatcherType::Exact:
            return text == value;
        case StringMatcherType::Wildcard:
            return matches_wildcard(text);
        case StringMatcherType::Regex: {
            const RE2 re(value, quiet_options());
            return re.ok() && RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
        }
        case StringMatcherType::Exists:
            return true;
        case StringMatcherType::Template:
            return matches_template(value, text).has_value();
    }
    return false;
}

std::optional<MatchCaptures> StringMatcher::matches_with_captures(std::string_view text) const {
    switch (matcher_type) {
        case StringMatcherType::Wildcard: {
            std::string expression = "^";
            std::string literal;
            const auto flush = [&] {
                expression += quote(literal);
                literal.clear();
            };
            for (const char c : value) {
                if (c == '*') {
                    flush();
                    expression += "(.*?)";
                } else if (c == '?') {
                    flush();
                    expression += ".";
                } else {
                    literal += c;
                }
            }
            flush();
            expression += "$";
            const RE2 re(expression, quiet_options());
            auto groups = match_groups(re, text);
            if (!groups) {
                return std::nullopt;
            }
            MatchCaptures captures;
            captures.ordered = std::move(*groups);
            return captures;
        }
        case StringMatcherType::Template:
            return matches_template(value, text);
        case StringMatcherType::Exact:
        case StringMatcherType::Regex:
        case StringMatcherType::Exists:
            if (matches(text)) {
                return MatchCaptures{};
            }
            return std::nullopt;
    }
    return std::nullopt;
}

bool StringMatcher::matches_wildcard(std::string_view text) const {
    return forward_engine::matches_wildcard(value, text);
}

std::optional<MatchCaptures> StringMatcher::matches_template(std::string_view template_text,
                                                             std::string_view text) {
    std::string expression = "^";
    std::vector<std::string> names;
    std::size_t i = 0;
    while (i < template_text.size()) {
        const char c = template_text[i];
        if (c != '{') {
            const auto next = template_text.find('{', i);
            const auto end = next == std::string_view::npos ? template_text.size() : next;
            expression += quote(template_text.substr(i, end - i));
            i = end;
            continue;
        }
        const auto close = template_text.find('}', i + 1);
        if (close == std::string_view::npos) {
            // An unclosed brace and everything after it are literal text.
            expression += quote(template_text.substr(i));
            break;
        }
        const auto name = template_text.substr(i + 1, close - i - 1);
        if (name.empty()) {
            expression += quote("{}");
        } else {
            expression += "(?P<";
            expression += name;
            expression += ">.*?)";
            names.emplace_back(name);
        }
        i = close + 1;
    }
    expression += "$";
    // The engine is more lenient than the placeholder syntax: refuse what the syntax refuses.
    std::set<std::string_view> seen;
    for (const auto& name : names) {
        if (!is_acceptable_group_name(name) || !seen.insert(name).second) {
            return std::nullopt;
        }
    }
    const RE2 re(expression, quiet_options());
    if (!re.ok() || re.NumberOfCapturingGroups() != static_cast<int>(names.size())) {
        return std::nullopt;
    }
    auto groups = match_groups(re, text);
    if (!groups) {
        return std::nullopt;
    }
    MatchCaptures captures;
    for (std::size_t k = 0; k < names.size(); ++k) {
        captures.ordered.push_back((*groups)[k]);
        captures.named.insert_or_assign(names[k], (*groups)[k]);
    }
    return captures;
}

std::string debug_text(const StringMatcher& matcher) {
    return fmt::format("StringMatcher {{ matcher_type: {}, value: {} }}", type_name(matcher.matcher_type),
                       utils::debug_quote(matcher.value));
}

}  // namespace kestrow::rules::forward_engine
