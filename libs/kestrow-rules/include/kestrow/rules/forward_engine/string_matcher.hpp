#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrow/rules/forward_config/string_matcher_config.hpp"
#include "kestrow/rules/forward_engine/match_captures.hpp"

namespace kestrow::rules::forward_engine {

enum class StringMatcherType : std::uint8_t { Exact, Wildcard, Regex, Exists, Template };

// The runtime test of one text (host, path, query value, header value). Regular expressions and
// templates are compiled on every evaluation with the linear-time engine; a pattern that does not
// compile makes the test fail, silently.
struct StringMatcher {
    StringMatcherType matcher_type{StringMatcherType::Exact};
    // The literal, glob, expression or template; not read for Exists.
    std::string value;

    static StringMatcher from_config(const forward_config::StringMatcherConfig& config);

    // The plain test, without captures.
    bool matches(std::string_view text) const;

    // The test with captures: each "*" of a glob captures (lazily) into `ordered`; a template fills
    // `ordered` and `named`; the other kinds give empty captures on a match.
    std::optional<MatchCaptures> matches_with_captures(std::string_view text) const;

    // The glob test behind Wildcard, with `value` as the pattern.
    bool matches_wildcard(std::string_view text) const;

    // "{name}" placeholders (lazy, by name) over the whole text; "{}" and an unclosed "{" are literal.
    // A placeholder name that is not a valid group name (starts with a digit, holds a hyphen or a
    // blank, or repeats) makes the template never match.
    static std::optional<MatchCaptures> matches_template(std::string_view template_text,
                                                         std::string_view text);

    bool operator==(const StringMatcher&) const = default;
};

// StringMatcher { matcher_type: Wildcard, value: "*.example.com" }
std::string debug_text(const StringMatcher& matcher);

}  // namespace kestrow::rules::forward_engine
