#pragma once

#include "kestrow/rules/proxy/downstream_config.hpp"
#include "kestrow/rules/proxy/proxy_auth.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::rules::proxy {

// Checks a downstream proxy configuration, enabled or not: a non-empty host, a non-zero port, and
// credentials (when present) that pass validate_proxy_auth. The first broken rule is returned as
// InvalidConfig. A loopback host passes: it is warned about once, when a proxy is built from the
// configuration (net::DownstreamProxy::create), not at each of the checks an update passes through.
utils::Result<void> validate_downstream_config(const DownstreamConfig& config);

// Credentials need a non-empty user name and password without control characters (below U+0020 or
// U+007F..U+009F). Nothing is trimmed.
utils::Result<void> validate_proxy_auth(const ProxyAuth& auth);

}  // namespace kestrow::rules::proxy
