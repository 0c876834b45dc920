#include "kestrow/rules/forward_config/rule_match_config.hpp"

KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::RuleMatchConfig);
