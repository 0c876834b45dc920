#include "kestrow/rules/forward_config/json_patch_operation_config.hpp"
#include "kestrow/rules/forward_config/modify_entries.hpp"

KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::ModifyHeaderEntryConfig);
KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::RenameHeaderEntryConfig);
KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::JsonPatchOperationConfig);
