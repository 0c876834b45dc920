#pragma once

#include "kestrow/core/downstream/proxy.hpp"
#include "kestrow/net/downstream_proxy.hpp"
#include "kestrow/rules/bypass/bypass_matcher.hpp"
#include "kestrow/utils/http_error.hpp"

#include <memory>
#include <string_view>

namespace kestrow::protocols::shared {

// The downstream proxy a connection to `domain` goes through: the configured one when there is one
// and the downstream list accepts the domain (the list is asked only then); otherwise none. The
// connection manager speaks to the proxy itself, through the client built when the proxy was put in
// place (at start-up or by an update).
utils::Result<std::shared_ptr<const net::DownstreamProxy>> choose_downstream_proxy(
    const std::shared_ptr<core::DownstreamProxy>& configured,
    const std::shared_ptr<rules::bypass::BypassMatcher>& downstream_matcher, std::string_view domain);

// The client for a rule's own downstream settings, built (and its settings validated and logged)
// once per distinct settings when its rule is first applied and shared from then on, never again
// for every request; settings it refuses fail the connection rather than let it bypass the proxy
// the user chose.
utils::Result<std::shared_ptr<const net::DownstreamProxy>> shared_downstream_proxy(
    const rules::proxy::DownstreamConfig& config);

}  // namespace kestrow::protocols::shared
