#pragma once

#include <cstdint>
#include <type_traits>

#include "kestrow/utils/json_codec.hpp"

// The mode enumerations of the reject, rate-limit and DNS actions. As values inside a rule action
// their one-key object form also takes an empty object ({"offline": {}}).
namespace kestrow::rules::forward_config {

enum class RejectModeConfig : std::uint8_t {
    Response,      // answer with the action's status and reason
    NetworkError,  // close the client's connection without an answer
};

constexpr auto json_enum(std::type_identity<RejectModeConfig>) {
    return utils::json_enum_names<RejectModeConfig>("response", "network_error")
        .accepting_empty_object()
        .named("RejectModeConfig");
}

enum class RateLimitModeConfig : std::uint8_t {
    Throttle,  // pass at the action's speeds
    Offline,   // answer at once with the simulated offline answer
};

constexpr auto json_enum(std::type_identity<RateLimitModeConfig>) {
    return utils::json_enum_names<RateLimitModeConfig>("throttle", "offline")
        .accepting_empty_object()
        .named("RateLimitModeConfig");
}

enum class DnsResolveMode : std::uint8_t {
    Default,  // resolve the usual way
    Custom,   // resolve to the action's address first
};

constexpr auto json_enum(std::type_identity<DnsResolveMode>) {
    return utils::json_enum_names<DnsResolveMode>("default", "custom")
        .accepting_empty_object()
        .named("DnsResolveMode");
}

}  // namespace kestrow::rules::forward_config
