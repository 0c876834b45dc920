#include "kestrow/rules/forward_config/response_filter_config.hpp"

KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::ResponseFilterConfig);
KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::ResponseConditionConfig);
