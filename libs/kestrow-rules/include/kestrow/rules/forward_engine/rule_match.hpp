#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/rules/forward_config/forward_rule_config.hpp"
#include "kestrow/rules/forward_config/origin_protocol_config.hpp"
#include "kestrow/rules/forward_engine/forward_request_info.hpp"
#include "kestrow/rules/forward_engine/match_captures.hpp"
#include "kestrow/rules/forward_engine/method_matcher.hpp"
#include "kestrow/rules/forward_engine/port_matcher.hpp"
#include "kestrow/rules/forward_engine/string_matcher.hpp"

namespace kestrow::rules::forward_engine {

// The runtime form of a rule's request conditions, built from the stored form. An absent part is no
// condition.
struct RuleMatch {
    // Only when `domains` is absent.
    std::optional<StringMatcher> domain;
    std::optional<std::vector<StringMatcher>> domains;
    std::optional<forward_config::OriginProtocolConfig> origin_protocol;
    std::optional<PortMatcher> port;
    std::optional<StringMatcher> path;
    std::optional<MethodMatcher> method;
    // Absent when the stored map is absent or empty.
    std::optional<std::map<std::string, StringMatcher>> query;
    std::optional<std::map<std::string, StringMatcher>> headers;

    static RuleMatch from_config(const forward_config::RuleMatchConfig& config);
};

// Whether the rule applies to the request, and what its domain and path patterns captured. Tests in
// this order and stops at the first failure: enabled, domain (list or single), origin protocol,
// port, path, method, query, headers. Writes one debug trace line per step (header values of
// credentials redacted). A rule without conditions matches everything with empty captures.
std::optional<MatchCaptures> rule_matches(const forward_config::ForwardRuleConfig& rule,
                                          const ForwardRequestInfo& request);
// The same test with the rule's conditions already built (`match` is RuleMatch::from_config(rule.match)).
std::optional<MatchCaptures> rule_matches(const forward_config::ForwardRuleConfig& rule,
                                          const RuleMatch& match, const ForwardRequestInfo& request);
// Whether a request for `host` could meet the conditions `match`: its host test alone, as rule_matches
// makes it.
bool host_may_match(const RuleMatch& match, std::string_view host);

}  // namespace kestrow::rules::forward_engine
