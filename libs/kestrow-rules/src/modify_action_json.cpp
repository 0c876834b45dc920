#include "kestrow/rules/forward_config/modify_action_config.hpp"

KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::ModifyRequestConfig);
KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::ModifyResponseConfig);
