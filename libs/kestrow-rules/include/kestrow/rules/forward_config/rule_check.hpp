#pragma once

#include <span>

#include "kestrow/rules/forward_config/forward_rule_config.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::rules::forward_config {

// What a rule must pass before it is saved: the texts it puts into message heads can be sent (see
// wire_text_check.hpp), and every regular expression it holds compiles. The engine takes a pattern
// that does not compile as one that never matches, so such a rule would be saved and then never act;
// it is refused as InvalidConfig naming the rule, the pattern and the engine's reason. The patterns are
// those of regex matchers (host, hosts, path, query parameters, headers), of regex conditions of the
// response filter, and the find texts of body replacements that use a regex.
utils::Result<void> check_rule_for_save(const ForwardRuleConfig& rule);

// The same for every rule of a list; the first broken one is returned.
utils::Result<void> check_rules_for_save(std::span<const ForwardRuleConfig> rules);

}  // namespace kestrow::rules::forward_config
