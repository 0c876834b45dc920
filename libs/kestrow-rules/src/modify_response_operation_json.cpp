#include "kestrow/rules/forward_config/modify_response_operation_config.hpp"

KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::ModifyResponseOperationConfig);
