#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrow/net/dns_override.hpp"
#include "kestrow/net/downstream_proxy.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::net {

// The identity under which an engine reuses an upstream connection: a connection opened under one
// key serves only requests whose key is equal (texts byte for byte).
struct UpstreamRouteKey {
    std::string target;                       // "host:port" exactly as passed
    std::optional<std::string> dns_override;  // the selected override address, if any
    bool via_downstream{false};
    bool force_downstream_dns{false};

    bool operator==(const UpstreamRouteKey&) const = default;
};

// The key for the arguments a connect would get; the error of parse_host_port for a bad target.
utils::Result<UpstreamRouteKey> build_upstream_route_key(
    std::string_view target, const std::shared_ptr<const DownstreamProxy>& downstream,
    const rules::dns::DnsConfigs* dns_configs, const std::optional<std::string>& rule_dns_ip);

}  // namespace kestrow::net
