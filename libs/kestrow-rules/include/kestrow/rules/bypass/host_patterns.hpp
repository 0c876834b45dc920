#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestrow/rules/bypass/domain_pattern.hpp"

// The host vocabulary shared by the bypass list, the downstream list and the DNS overrides: one
// canonical host form that both sides of every comparison pass through, the classification of a
// pattern text, and the matching rule of each pattern kind.
namespace kestrow::rules::bypass {

// The canonical host of any host-like text (bare host, host:port, bracketed IPv6 literal, URL):
// white space, scheme, path, query, fragment, a valid port, IPv6 brackets and trailing dots removed,
// ASCII letters lower-cased. Nothing when no host is left.
std::optional<std::string> normalize_bypass_rule_input(std::string_view input);

// The normalised input, classified; nothing when the input normalises to nothing.
std::optional<DomainPattern> domain_pattern_from_input(std::string_view input);

// Whether `host` falls under the pattern. Both sides are normalised on every call; a side that
// normalises to nothing matches nothing.
bool domain_pattern_matches(const DomainPattern& pattern, std::string_view host);

}  // namespace kestrow::rules::bypass

namespace kestrow::rules::forward_config {

// Classifies a text exactly as given (no normalising): "*.x.*" is WildcardSuffix, any other text with
// a "*" is Wildcard, the rest (the empty text included) Exact. Builds the built-in host groups.
bypass::DomainPattern string_to_domain_pattern(std::string_view text);

}  // namespace kestrow::rules::forward_config
