#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "kestrow/utils/http_error.hpp"
#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_shape.hpp"

namespace kestrow::core {

// The proxy's own resolver: custom DNS servers, hosts-file style entries, DNS over TLS and the cache
// lifetime. Distinct from the rule engine's per-rule host mappings.
struct DnsResolverConfig {
    // A socket address, an IP address or a host name each.
    std::vector<std::string> custom_servers;
    // Host name -> IP address text.
    std::map<std::string, std::string> hosts;
    bool enable_dot{false};
    std::chrono::seconds cache_ttl{60};

    bool operator==(const DnsResolverConfig&) const = default;

    // The first broken rule as InvalidConfig: server entries, then host entries, then the TTL (1..3600 s).
    utils::Result<void> validate() const;
};

// "DnsResolverConfig { custom_servers: [...], hosts: {...}, enable_dot: false, cache_ttl: 60s }".
std::string debug_text(const DnsResolverConfig& config);

// Every key is required on reading; the TTL is a whole, non-negative number of seconds.
utils::JsonResult<DnsResolverConfig> json_read(std::type_identity<DnsResolverConfig>,
                                               const utils::Json& value);
void json_write(utils::JsonTextWriter& out, const DnsResolverConfig& config);
void json_write(utils::JsonValueBuilder& out, const DnsResolverConfig& config);
// The shape of what json_write writes.
utils::JsonShape json_describe(std::type_identity<DnsResolverConfig>, utils::JsonSchema& schema);

}  // namespace kestrow::core
