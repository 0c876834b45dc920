#pragma once

#include <cstdint>
#include <optional>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::metrics {

// The detailed timing view sent with the session-completed event and the session detail. Absent
// values are written as null; field order is the JSON key order.
struct StageTiming {
    std::optional<std::uint64_t> dns_ms;
    std::optional<std::uint64_t> tcp_ms;
    std::optional<std::uint64_t> tls_ms;
    std::optional<std::uint64_t> ttfb_ms;
    std::optional<std::uint64_t> download_ms;
    std::optional<std::uint64_t> total_ms;
    std::optional<std::uint64_t> started_at_ms;
    std::optional<std::uint64_t> completed_at_ms;
    std::optional<std::uint64_t> tcp_started_at_ms;
    std::optional<std::uint64_t> tcp_completed_at_ms;
    std::optional<std::uint64_t> tls_started_at_ms;
    std::optional<std::uint64_t> tls_completed_at_ms;

    bool operator==(const StageTiming&) const = default;
};

constexpr auto json_record(std::type_identity<StageTiming>) {
    using utils::optional_field;
    return utils::JsonRecordDesc{"struct StageTiming",
                                 optional_field("dns_ms", &StageTiming::dns_ms),
                                 optional_field("tcp_ms", &StageTiming::tcp_ms),
                                 optional_field("tls_ms", &StageTiming::tls_ms),
                                 optional_field("ttfb_ms", &StageTiming::ttfb_ms),
                                 optional_field("download_ms", &StageTiming::download_ms),
                                 optional_field("total_ms", &StageTiming::total_ms),
                                 optional_field("started_at_ms", &StageTiming::started_at_ms),
                                 optional_field("completed_at_ms", &StageTiming::completed_at_ms),
                                 optional_field("tcp_started_at_ms", &StageTiming::tcp_started_at_ms),
                                 optional_field("tcp_completed_at_ms", &StageTiming::tcp_completed_at_ms),
                                 optional_field("tls_started_at_ms", &StageTiming::tls_started_at_ms),
                                 optional_field("tls_completed_at_ms", &StageTiming::tls_completed_at_ms)};
}

}  // namespace kestrow::metrics
