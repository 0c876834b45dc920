#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "kestrow/rules/forward_config/modify_request_operation_config.hpp"
#include "kestrow/rules/forward_config/modify_response_operation_config.hpp"
#include "kestrow/utils/json_codec.hpp"

// The contents of the "modify_request" and "modify_response" rule actions. In JSON their keys sit in
// the action's object beside "type".
namespace kestrow::rules::forward_config {

struct ModifyRequestConfig {
    std::optional<std::string> id;
    // Absent counts as enabled; only false switches the action off.
    std::optional<bool> enabled;
    // Applied in list order.
    std::vector<ModifyRequestOperationConfig> operations;

    bool operator==(const ModifyRequestConfig&) const = default;
};

struct ModifyResponseConfig {
    std::optional<std::string> id;
    std::optional<bool> enabled;
    std::vector<ModifyResponseOperationConfig> operations;

    bool operator==(const ModifyResponseConfig&) const = default;
};

constexpr auto json_record(std::type_identity<ModifyRequestConfig>) {
    return utils::JsonRecordDesc{"struct ModifyRequestConfig",
                                 utils::optional_field("id", &ModifyRequestConfig::id),
                                 utils::optional_defaulted_field("enabled", &ModifyRequestConfig::enabled),
                                 utils::defaulted_field("operations", &ModifyRequestConfig::operations)};
}

constexpr auto json_record(std::type_identity<ModifyResponseConfig>) {
    return utils::JsonRecordDesc{"struct ModifyResponseConfig",
                                 utils::optional_field("id", &ModifyResponseConfig::id),
                                 utils::optional_defaulted_field("enabled", &ModifyResponseConfig::enabled),
                                 utils::defaulted_field("operations", &ModifyResponseConfig::operations)};
}

}  // namespace kestrow::rules::forward_config

// Compiled once each, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::ModifyRequestConfig);
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::ModifyResponseConfig);
