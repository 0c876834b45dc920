#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::metrics {

// A plain copy of the counters for the interface ("Snapshot of metrics at a point in time").
struct MetricsSnapshot {
    std::uint64_t total_connections{0};
    std::uint64_t active_connections{0};
    std::uint64_t total_bytes_sent{0};
    std::uint64_t total_bytes_received{0};
    std::map<std::string, std::uint64_t> protocol_counts;

    bool operator==(const MetricsSnapshot&) const = default;
};

constexpr auto json_record(std::type_identity<MetricsSnapshot>) {
    using utils::required_field;
    return utils::JsonRecordDesc{
        "struct MetricsSnapshot",
        required_field("total_connections", &MetricsSnapshot::total_connections),
        required_field("active_connections", &MetricsSnapshot::active_connections),
        required_field("total_bytes_sent", &MetricsSnapshot::total_bytes_sent),
        required_field("total_bytes_received", &MetricsSnapshot::total_bytes_received),
        required_field("protocol_counts", &MetricsSnapshot::protocol_counts)};
}

}  // namespace kestrow::metrics
