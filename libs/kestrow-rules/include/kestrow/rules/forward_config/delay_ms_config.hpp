#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_shape.hpp"

namespace kestrow::rules::forward_config {

// A delay in milliseconds: a fixed number, or a range {"min", "max"} drawn from uniformly (both ends
// included) each time the action applies. min > max is kept as given.
struct DelayMsConfig {
    struct Fixed {
        std::uint32_t ms;
        bool operator==(const Fixed&) const = default;
    };
    struct Range {
        std::uint32_t min;
        std::uint32_t max;
        bool operator==(const Range&) const = default;
    };
    std::variant<Fixed, Range> kind{Fixed{0}};

    bool operator==(const DelayMsConfig&) const = default;
};

constexpr auto json_record(std::type_identity<DelayMsConfig::Range>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct variant DelayMsConfig::Range",
                                 required_field("min", &DelayMsConfig::Range::min),
                                 required_field("max", &DelayMsConfig::Range::max)};
}

// An integer is Fixed; an object with integer "min" and "max" is Range (an array never is); anything
// else gives "data did not match any variant of untagged enum DelayMsConfig".
utils::JsonResult<DelayMsConfig> json_read(std::type_identity<DelayMsConfig>, const utils::Json& value);

// The shape of what json_write writes.
utils::JsonShape json_describe(std::type_identity<DelayMsConfig>, utils::JsonSchema& schema);

template <utils::JsonOutput W>
void json_write(W& out, const DelayMsConfig& value) {
    if (const auto* fixed = std::get_if<DelayMsConfig::Fixed>(&value.kind)) {
        out.unsigned_integer(fixed->ms);
    } else {
        utils::write_json(out, std::get<DelayMsConfig::Range>(value.kind));
    }
}

// Fixed(1500) or Range { min: 200, max: 800 }.
std::string debug_text(const DelayMsConfig& value);

}  // namespace kestrow::rules::forward_config
