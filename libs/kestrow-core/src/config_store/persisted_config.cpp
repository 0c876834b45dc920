#include "kestrow/core/config_store/persisted_config.hpp"

namespace kestrow::core::config_store {

PersistedConfig PersistedConfig::defaults() {
    const ProxyConfig config;
    PersistedConfig out = from_proxy_config(config);
    out.body_size_limit = config.body_size_limit;
    out.downstream_mode = config.downstream_list;
    out.downstream_proxy = config.downstream_proxy;
    return out;
}

PersistedConfig PersistedConfig::from_proxy_config(const ProxyConfig& config) {
    PersistedConfig out;
    out.proxy_host = config.host;
    out.proxy_port = config.port;
    out.proxy_enabled = config.enabled;
    out.enable_mitm = config.enable_mitm;
    out.request_body_threshold_bytes = config.request_body_threshold_bytes;
    out.response_body_threshold_bytes = config.response_body_threshold_bytes;
    out.capture_full_body_enabled = config.capture_full_body_enabled;
    out.body_size_limit = config.request_body_threshold_bytes;
    out.dns_config = config.dns_config;
    out.max_sessions = config.max_sessions;
    out.downstream_mode = rules::bypass::BypassMode{};
    out.downstream_proxy = std::nullopt;
    return out;
}

ProxyConfig PersistedConfig::to_proxy_config() const {
    const std::uint64_t limit = body_size_limit == 0 ? ProxyConfig::kTenMiB : body_size_limit;
    ProxyConfig config;
    config.request_body_threshold_bytes =
        request_body_threshold_bytes == 0 ? limit : request_body_threshold_bytes;
    config.response_body_threshold_bytes =
        response_body_threshold_bytes == 0 ? limit : response_body_threshold_bytes;
    config.body_size_limit = config.request_body_threshold_bytes;
    config.host = proxy_host;
    config.port = proxy_port;
    config.enabled = proxy_enabled;
    config.enable_mitm = enable_mitm;
    config.capture_full_body_enabled = capture_full_body_enabled;
    config.max_sessions = max_sessions;
    config.dns_config = dns_config;
    config.connection_timeout = std::chrono::seconds(30);
    config.bypass_list = rules::bypass::BypassMode{};
    config.downstream_list = rules::bypass::BypassMode{};
    config.downstream_proxy = std::nullopt;
    return config;
}

}  // namespace kestrow::core::config_store
