#pragma once

#include <optional>
#include <type_traits>

#include "kestrow/rules/forward_config/speed_limit_config.hpp"
#include "kestrow/utils/json_codec.hpp"

// The two records stored beside the forward rules: the rule engine's settings and the global
// bandwidth limits. Nothing normalises them; a stored limit is read and written back as it is.
namespace kestrow::rules::forward_config {

struct RuleEngineSettings {
    // While off, the rule engine writes no rule-matching trace.
    bool enable_logging{true};

    bool operator==(const RuleEngineSettings&) const = default;
};

constexpr auto json_record(std::type_identity<RuleEngineSettings>) {
    return utils::JsonRecordDesc{
        "struct RuleEngineSettings",
        utils::defaulted_field("enableLogging", &RuleEngineSettings::enable_logging)};
}

// Global limits per direction; absent sets no limit for that direction.
struct RateLimitStoreConfig {
    std::optional<SpeedLimitConfig> request_speed;
    std::optional<SpeedLimitConfig> response_speed;

    bool operator==(const RateLimitStoreConfig&) const = default;
};

constexpr auto json_record(std::type_identity<RateLimitStoreConfig>) {
    using utils::optional_defaulted_field;
    return utils::JsonRecordDesc{
        "struct RateLimitStoreConfig",
        optional_defaulted_field("requestSpeed", &RateLimitStoreConfig::request_speed),
        optional_defaulted_field("responseSpeed", &RateLimitStoreConfig::response_speed)};
}

}  // namespace kestrow::rules::forward_config

// Compiled once each, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::RuleEngineSettings);
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::RateLimitStoreConfig);
