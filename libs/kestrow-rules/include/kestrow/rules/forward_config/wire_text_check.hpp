#pragma once

#include <span>

#include "kestrow/rules/forward_config/forward_rule_config.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::rules::forward_config {

// Checks what a rule puts into a message head as it stands: header names and values, content types,
// a rewritten method, a reason phrase and the statuses of its answers. A CR, LF or NUL in one of the
// texts could never be sent (it would end the line early and let the rest pass for another header),
// nor a header name that is not a token, nor a status without three digits; such a rule is refused
// when it is saved, as InvalidConfig naming the rule and the text or number. Names a rule only looks
// up (headers it removes or renames, match conditions) are not checked: they never go out.
utils::Result<void> check_rule_wire_texts(const ForwardRuleConfig& rule);

// The same for every rule of a list; the first broken one is returned.
utils::Result<void> check_rules_wire_texts(std::span<const ForwardRuleConfig> rules);

}  // namespace kestrow::rules::forward_config
