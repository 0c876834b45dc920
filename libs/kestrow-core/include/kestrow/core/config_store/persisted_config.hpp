#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kestrow/core/dns_resolver_config.hpp"
#include "kestrow/core/proxy_config.hpp"
#include "kestrow/rules/bypass/bypass_mode.hpp"
#include "kestrow/rules/proxy/downstream_config.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::core::config_store {

// " Persistent configuration structure\n\n This structure represents the configuration that is
// persisted across\n application restarts."
//
// The proxy settings as the data file keeps them under "proxyConfig". Member initialisers are
// the values a missing key reads as; PersistedConfig::defaults() gives the settings of a fresh
// install.
struct PersistedConfig {
    std::string proxy_host{"0.0.0.0"};
    std::uint16_t proxy_port{0};
    bool proxy_enabled{false};
    bool enable_mitm{false};
    std::uint64_t request_body_threshold_bytes{0};
    std::uint64_t response_body_threshold_bytes{0};
    bool capture_full_body_enabled{false};
    std::uint64_t body_size_limit{0};
    // Only read: they carry the downstream settings of files written before the downstream
    // rule section existed, and are never written back.
    rules::bypass::BypassMode downstream_mode;
    std::optional<rules::proxy::DownstreamConfig> downstream_proxy;
    DnsResolverConfig dns_config;
    std::uint64_t max_sessions{0};

    bool operator==(const PersistedConfig&) const = default;

    // The stored form of ProxyConfig's defaults.
    static PersistedConfig defaults();
    // The stored form of live settings. The request threshold is also stored as the body size
    // limit; the downstream fields are left empty (the rule stores hold them).
    static PersistedConfig from_proxy_config(const ProxyConfig& config);
    // Live settings from the stored ones: a zero threshold takes the body size limit (or 10 MiB
    // when that is zero too); the lists and the downstream proxy are filled in later from the
    // rule stores.
    ProxyConfig to_proxy_config() const;
};

// Reading: an object (unknown keys ignored) or an array of the twelve values in declaration
// order. proxy_port, proxy_enabled, enable_mitm, dns_config and max_sessions are required.
constexpr auto json_record(std::type_identity<PersistedConfig>) {
    using C = PersistedConfig;
    using utils::defaulted_field;
    using utils::required_field;
    return utils::JsonRecordDesc{
        "struct PersistedConfig",
        defaulted_field("proxy_host", &C::proxy_host),
        required_field("proxy_port", &C::proxy_port),
        required_field("proxy_enabled", &C::proxy_enabled),
        required_field("enable_mitm", &C::enable_mitm),
        defaulted_field("request_body_threshold_bytes", &C::request_body_threshold_bytes),
        defaulted_field("response_body_threshold_bytes", &C::response_body_threshold_bytes),
        defaulted_field("capture_full_body_enabled", &C::capture_full_body_enabled),
        defaulted_field("body_size_limit", &C::body_size_limit),
        defaulted_field("downstream_mode", &C::downstream_mode),
        utils::optional_defaulted_field("downstream_proxy", &C::downstream_proxy),
        required_field("dns_config", &C::dns_config),
        required_field("max_sessions", &C::max_sessions)};
}

// Writing: ten keys; the two downstream fields are never written.
template <utils::JsonOutput W>
void json_write(W& out, const PersistedConfig& config) {
    out.begin_object();
    out.key("proxy_host");
    utils::write_json(out, config.proxy_host);
    out.key("proxy_port");
    utils::write_json(out, config.proxy_port);
    out.key("proxy_enabled");
    utils::write_json(out, config.proxy_enabled);
    out.key("enable_mitm");
    utils::write_json(out, config.enable_mitm);
    out.key("request_body_threshold_bytes");
    utils::write_json(out, config.request_body_threshold_bytes);
    out.key("response_body_threshold_bytes");
    utils::write_json(out, config.response_body_threshold_bytes);
    out.key("capture_full_body_enabled");
    utils::write_json(out, config.capture_full_body_enabled);
    out.key("body_size_limit");
    utils::write_json(out, config.body_size_limit);
    out.key("dns_config");
    utils::write_json(out, config.dns_config);
    out.key("max_sessions");
    utils::write_json(out, config.max_sessions);
    out.end_object();
}

}  // namespace kestrow::core::config_store
