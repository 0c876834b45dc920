#include "kestrow/protocols/engines/shared/connection_contexts.hpp"

namespace kestrow::protocols::shared {

ConnectionRuleSettings ConnectionRuleSettings::from_routing(const core::RoutingContext& routing) {
    ConnectionRuleSettings context;
    context.dns_configs = routing.dns_configs;
    context.rate_limits = routing.rate_limits;
    context.body_policy.request_body_threshold_bytes = routing.request_body_threshold_bytes;
    context.body_policy.response_body_threshold_bytes = routing.response_body_threshold_bytes;
    context.body_policy.capture_full_body_enabled = routing.capture_full_body_enabled;
    context.bypass_matcher = routing.bypass_matcher;
    context.downstream_matcher = routing.downstream_matcher;
    context.rule_engine = routing.rule_engine;
    context.downstream_proxy = routing.downstream_proxy;
    context.breakpoints = routing.breakpoints;
    return context;
}

pipeline::ForwardRuleContext ConnectionRuleSettings::forward_rule_context() const {
    auto context = pipeline::ForwardRuleContext::with_rate_limits_and_body_policy(rate_limits, body_policy);
    context.breakpoints = breakpoints;
    return context;
}

ConnectionHooksContext ConnectionHooksContext::from_hooks(const core::HooksContext& hooks) {
    return ConnectionHooksContext{hooks.hooks, hooks.metrics, hooks.body_dir};
}

const std::filesystem::path& ConnectionHooksContext::capture_dir() const {
    static const std::filesystem::path none;
    return body_dir ? *body_dir : none;
}

}  // namespace kestrow::protocols::shared
