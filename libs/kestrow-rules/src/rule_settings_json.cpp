#include "kestrow/rules/forward_config/rule_settings.hpp"
#include "kestrow/rules/forward_config/speed_limit_config.hpp"

KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::SpeedLimitConfig);
KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::RuleEngineSettings);
KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::RateLimitStoreConfig);
