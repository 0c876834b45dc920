#include <fmt/format.h>

#include "kestrow/rules/proxy/downstream_config.hpp"
#include "kestrow/rules/proxy/proxy_auth.hpp"
#include "kestrow/utils/json_debug.hpp"

namespace kestrow::rules::proxy {

std::string debug_text(const ProxyAuth& auth) {
    return fmt::format("ProxyAuth {{ username: {}, password: \"****\" }}", utils::debug_quote(auth.username));
}

std::string debug_text(const DownstreamConfig& config) {
    return fmt::format(
        "DownstreamConfig {{ proxy_type: {}, host: {}, port: {}, auth: {}, tls_insecure: {}, "
        "force_downstream_dns: {}, enabled: {} }}",
        proxy_type_name(config.proxy_type), utils::debug_quote(config.host), config.port,
        config.auth ? fmt::format("Some({})", debug_text(*config.auth)) : std::string("None"),
        config.tls_insecure, config.force_downstream_dns, config.enabled);
}

}  // namespace kestrow::rules::proxy

KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::proxy::ProxyAuth);
KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::proxy::DownstreamConfig);
