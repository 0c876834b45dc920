#pragma once

#include <string>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::core::breakpoint {

// One header of a snapshot or of a patch, kept in list order.
struct HeaderEntry {
    std::string name;
    std::string value;

    bool operator==(const HeaderEntry&) const = default;
};

// Also read inside the user's patch: an object or a two-element array, name first.
constexpr auto json_record(std::type_identity<HeaderEntry>) {
    return utils::JsonRecordDesc{"struct HeaderEntry", utils::required_field("name", &HeaderEntry::name),
                                 utils::required_field("value", &HeaderEntry::value)};
}

}  // namespace kestrow::core::breakpoint
