#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::metrics {

// The compact timing record stored with every session and shown in the session list. Every value is
// in milliseconds; 0 means "not recorded". Field order is the JSON key order.
struct Timing {
    std::uint64_t timestamp_accepted_ms{0};
    std::uint64_t timestamp_mitm_cert_ready_ms{0};
    std::uint64_t timestamp_upstream_connect_start_ms{0};
    std::uint64_t timestamp_upstream_connected_ms{0};
    std::uint64_t timestamp_tls_handshake_start_ms{0};
    std::uint64_t timestamp_tls_handshake_end_ms{0};
    std::uint64_t dns_ms{0};
    std::uint64_t tcp_ms{0};
    std::uint64_t tls_ms{0};
    std::uint64_t ttfb_ms{0};
    std::uint64_t download_ms{0};
    std::uint64_t total_ms{0};

    bool operator==(const Timing&) const = default;
};

// Written with all twelve keys, never null. Read from an object holding all twelve (unknown keys
// ignored, a missing one is an error naming it) or an array of exactly twelve unsigned integers.
constexpr auto json_record(std::type_identity<Timing>) {
    using utils::required_field;
    return utils::JsonRecordDesc{
        "struct Timing",
        required_field("timestamp_accepted_ms", &Timing::timestamp_accepted_ms),
        required_field("timestamp_mitm_cert_ready_ms", &Timing::timestamp_mitm_cert_ready_ms),
        required_field("timestamp_upstream_connect_start_ms", &Timing::timestamp_upstream_connect_start_ms),
        required_field("timestamp_upstream_connected_ms", &Timing::timestamp_upstream_connected_ms),
        required_field("timestamp_tls_handshake_start_ms", &Timing::timestamp_tls_handshake_start_ms),
        required_field("timestamp_tls_handshake_end_ms", &Timing::timestamp_tls_handshake_end_ms),
        required_field("dns_ms", &Timing::dns_ms),
        required_field("tcp_ms", &Timing::tcp_ms),
        required_field("tls_ms", &Timing::tls_ms),
        required_field("ttfb_ms", &Timing::ttfb_ms),
        required_field("download_ms", &Timing::download_ms),
        required_field("total_ms", &Timing::total_ms)};
}

// Reads the stored timing text; additionally refuses a key given twice. Callers that cannot use a
// failed read fall back to the all-zero Timing themselves.
std::expected<Timing, std::string> read_timing_json(std::string_view text);

}  // namespace kestrow::metrics
