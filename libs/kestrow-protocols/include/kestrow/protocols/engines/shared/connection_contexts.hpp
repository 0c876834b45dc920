#pragma once

#include "kestrow/core/completed_sessions.hpp"
#include "kestrow/core/downstream/proxy.hpp"
#include "kestrow/core/proxy_context.hpp"
#include "kestrow/core/session_hooks.hpp"
#include "kestrow/protocols/engines/pipeline/rule_context.hpp"
#include "kestrow/rules/bypass/bypass_matcher.hpp"
#include "kestrow/rules/dns/dns_configs.hpp"
#include "kestrow/rules/forward_config/rule_settings.hpp"
#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>

// What every road takes from a connection's context once, when the connection starts, and how the
// shared stage tells a road that one request is over.
namespace kestrow::protocols::shared {

// The routing part of a connection, gathered once when the connection starts and read by every
// request stage, responder and inner loop of that connection.
struct ConnectionRuleSettings {
    rules::dns::DnsConfigs dns_configs;
    // Global upload and download limits taken for this connection.
    rules::forward_config::RateLimitStoreConfig rate_limits;
    pipeline::BodyPolicy body_policy;
    std::shared_ptr<rules::bypass::BypassMatcher> bypass_matcher;
    std::shared_ptr<rules::bypass::BypassMatcher> downstream_matcher;
    std::shared_ptr<rules::forward_engine::ForwardRuleEngine> rule_engine;
    // The configured downstream proxy, when one is in use.
    std::shared_ptr<core::DownstreamProxy> downstream_proxy;
    // Where the connection's exchanges stop for the user.
    std::shared_ptr<core::breakpoint::BreakpointManager> breakpoints;

    static ConnectionRuleSettings from_routing(const core::RoutingContext& routing);

    // The rule context an exchange of this connection starts from: its limits, capture policy and
    // breakpoint manager, nothing decided yet.
    pipeline::ForwardRuleContext forward_rule_context() const;
};

// The hooks part of a connection.
struct ConnectionHooksContext {
    std::shared_ptr<core::SessionHooks> hooks;
    std::shared_ptr<metrics::Metrics> metrics;
    std::shared_ptr<const std::filesystem::path> body_dir;

    static ConnectionHooksContext from_hooks(const core::HooksContext& hooks);

    // Where captured bodies go; the empty path when none was configured.
    const std::filesystem::path& capture_dir() const;
};

// The sessions completed on one connection (their count; the records went to the hooks).
using CompletedSessions = core::CompletedSessions;

// How the request road ended one request, for the connection loop.
enum class RequestEnd : std::uint8_t {
    // The request is done: apply the keep-alive test.
    Done,
    // Close after this request: go to the normal end without the keep-alive test.
    CloseConnection,
    // End the handler at once and return the completed sessions (no final log line).
    ReturnNow,
};

}  // namespace kestrow::protocols::shared
