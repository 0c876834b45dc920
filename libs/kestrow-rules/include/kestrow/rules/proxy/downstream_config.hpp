#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "kestrow/rules/proxy/proxy_auth.hpp"
#include "kestrow/rules/proxy/proxy_type.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::proxy {

// A further proxy behind this one, through which upstream connections are opened. JSON keys are in
// snake case, in declaration order; "auth" is null when absent.
struct DownstreamConfig {
    ProxyType proxy_type{ProxyType::Http};
    // Host name or address, kept exactly as given (not trimmed, not lower-cased).
    std::string host;
    std::uint16_t port{0};
    std::optional<ProxyAuth> auth;
    // For an Https proxy: accept any certificate from it.
    bool tls_insecure{false};
    // Connections through this proxy leave name resolution to it (global overrides skipped).
    bool force_downstream_dns{false};
    // Only an enabled configuration becomes the runtime downstream proxy.
    bool enabled{false};

    bool operator==(const DownstreamConfig&) const = default;
};

constexpr auto json_record(std::type_identity<DownstreamConfig>) {
    using utils::defaulted_field;
    using utils::required_field;
    return utils::JsonRecordDesc{
        "struct DownstreamConfig",
        required_field("proxy_type", &DownstreamConfig::proxy_type),
        required_field("host", &DownstreamConfig::host),
        required_field("port", &DownstreamConfig::port),
        utils::optional_field("auth", &DownstreamConfig::auth),
        required_field("tls_insecure", &DownstreamConfig::tls_insecure),
        defaulted_field("force_downstream_dns", &DownstreamConfig::force_downstream_dns),
        defaulted_field("enabled", &DownstreamConfig::enabled)};
}

// One-line text for logs; credentials appear with the password masked.
std::string debug_text(const DownstreamConfig& config);

}  // namespace kestrow::rules::proxy

// Compiled once, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::proxy::DownstreamConfig);
