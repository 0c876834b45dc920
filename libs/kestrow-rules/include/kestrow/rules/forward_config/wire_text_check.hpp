#pragma once

#include <span>

#include "kestrow/rules/forward_config/forward_rule_config.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::rules::forward_config {

// Checks the texts of a rule that go into a message head as they stand: header names and values,
// content types, a rewritten method and a reason phrase. A CR, LF or NUL in one of them could never
// be sent (it would end the line early and let the rest pass for another header), so such a rule is
// refused when it is saved, as InvalidConfig naming the rule and the text.
utils::Result<void> check_rule_wire_texts(const ForwardRuleConfig& rule);

// The same for every rule of a list; the first broken one is returned.
utils::Result<void> check_rules_wire_texts(std::span<const ForwardRuleConfig> rules);

}  // namespace kestrow::rules::forward_config
