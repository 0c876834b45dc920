#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::core {

// Who answered a name resolution ("DNS resolution result").
enum class DnsSource : std::uint8_t { SystemResolver, GlobalConfig, Rule };

// How the upstream host name was resolved.
struct DnsResult {
    std::string domain;
    std::string ip;
    std::uint64_t duration_ms{0};
    DnsSource source{DnsSource::SystemResolver};

    bool operator==(const DnsResult&) const = default;
};

// "system_resolver", "global_config", "rule": the JSON and storage text.
std::string_view to_text(DnsSource source);
// "SystemResolver", "GlobalConfig", "Rule": for log lines.
std::string_view diagnostic_name(DnsSource source);
std::optional<DnsSource> dns_source_from_text(std::string_view text);

constexpr auto json_enum(std::type_identity<DnsSource>) {
    return utils::json_enum_names<DnsSource>("system_resolver", "global_config", "rule").named("DnsSource");
}

constexpr auto json_record(std::type_identity<DnsResult>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct DnsResult", required_field("domain", &DnsResult::domain),
                                 required_field("ip", &DnsResult::ip),
                                 required_field("duration_ms", &DnsResult::duration_ms),
                                 required_field("source", &DnsResult::source).left_out_in_bindings()};
}

}  // namespace kestrow::core
