#pragma once

#include <cstdint>
#include <type_traits>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::forward_config {

// The scheme a request must have: "http", "https" (both compared ignoring case) or "all".
enum class OriginProtocolConfig : std::uint8_t { Http, Https, All };

constexpr auto json_enum(std::type_identity<OriginProtocolConfig>) {
    return utils::json_enum_names<OriginProtocolConfig>("http", "https", "all").named("OriginProtocolConfig");
}

}  // namespace kestrow::rules::forward_config
