#pragma once

#include <cstdint>
#include <string_view>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::core {

// Which body a body command means (" Body type for retrieval (request or response)").
enum class BodyType : std::uint8_t { Request, Response };

// Read from exactly "Request" or "Response"; anything else is an unknown variant naming both.
constexpr auto json_enum(std::type_identity<BodyType>) {
    return utils::json_enum_names<BodyType>("Request", "Response").named("BodyType");
}

// The variant name, for log lines.
constexpr std::string_view diagnostic_name(BodyType type) {
    return utils::json_enum_name(type);
}

}  // namespace kestrow::core
