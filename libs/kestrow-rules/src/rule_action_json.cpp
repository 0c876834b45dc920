#include "kestrow/rules/forward_config/rule_action_config.hpp"

KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::RuleActionConfig);
KESTROW_JSON_INSTANTIATE_CODEC(std::vector<kestrow::rules::forward_config::RuleActionConfig>);
