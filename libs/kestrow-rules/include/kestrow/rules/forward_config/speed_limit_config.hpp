#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::forward_config {

// The bandwidth limit of one direction. The record allows every value; the engines limit only when
// `max` is above 0, count a burst of 0 as absent and a burst below `max` as `max`.
struct SpeedLimitConfig {
    // Sustained rate in kilobits per second (1 kbit = 1000 bits).
    std::uint32_t max{0};
    // The most that may pass at once, in kilobits.
    std::optional<std::uint32_t> burst;

    bool operator==(const SpeedLimitConfig&) const = default;
};

constexpr auto json_record(std::type_identity<SpeedLimitConfig>) {
    return utils::JsonRecordDesc{"struct SpeedLimitConfig",
                                 utils::required_field("max", &SpeedLimitConfig::max),
                                 utils::optional_field("burst", &SpeedLimitConfig::burst)};
}

}  // namespace kestrow::rules::forward_config

// Compiled once, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::SpeedLimitConfig);
