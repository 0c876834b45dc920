#pragma once

#include <cstdint>
#include <string>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::core {

// One row of a session statistics command: the grouped value, what the interface shows for it, and
// how many sessions fall into the group.
struct StatItem {
    std::string value;
    std::string label;
    std::int64_t count{0};

    bool operator==(const StatItem&) const = default;
};

constexpr auto json_record(std::type_identity<StatItem>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct StatItem", required_field("value", &StatItem::value),
                                 required_field("label", &StatItem::label),
                                 required_field("count", &StatItem::count)};
}

}  // namespace kestrow::core
