#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kestrow/rules/forward_config/action_modes.hpp"
#include "kestrow/rules/forward_config/breakpoint_config.hpp"
#include "kestrow/rules/forward_config/delay_ms_config.hpp"
#include "kestrow/rules/forward_config/modify_action_config.hpp"
#include "kestrow/rules/forward_config/speed_limit_config.hpp"
#include "kestrow/rules/proxy/proxy_auth.hpp"
#include "kestrow/rules/proxy/proxy_type.hpp"
#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/path_text.hpp"

namespace kestrow::rules::forward_config {

using proxy::ProxyAuth;
using proxy::ProxyType;

// The kinds of a rule action (see RuleActionConfig). Every kind starts with the common fields `id`
// (free text) and `enabled` (absent counts as enabled; the engine skips only false).
namespace rule_action {

// Answers the request itself or sends it elsewhere, by `sub_type`: "service" (to `target`),
// "content", "local_file" or "local_dir". Any other sub-type is kept and does nothing.
struct Forward {
    std::optional<std::string> id;
    std::optional<bool> enabled;
    std::string sub_type;
    std::optional<std::string> target;
    std::optional<utils::PathText> file_path;
    std::optional<std::string> mime_type;
    std::optional<std::string> content;
    std::optional<std::map<std::string, std::string>> headers;
    std::optional<std::uint16_t> status_code;          // engine default 200
    std::optional<std::uint16_t> missing_status_code;  // engine default 404 ("local_dir")
    std::optional<bool> follow_redirects;              // engine default true ("service")
    std::optional<std::uint32_t> timeout_ms;           // engine default 10000 ("service")
    std::optional<std::string> protocol;               // scheme for a target without "://"
    bool operator==(const Forward&) const = default;
};

using ModifyRequest = ModifyRequestConfig;
using ModifyResponse = ModifyResponseConfig;

struct Reject {
    std::optional<std::string> id;
    std::optional<bool> enabled;
    RejectModeConfig mode{RejectModeConfig::Response};
    std::uint16_t status{0};
    // Body of the answer; absent gives the engine's default text.
    std::optional<std::string> reason;
    bool operator==(const Reject&) const = default;
};

struct RateLimit {
    std::optional<std::string> id;
    std::optional<bool> enabled;
    RateLimitModeConfig mode{RateLimitModeConfig::Throttle};
    // Upload direction; absent falls back to the global limit.
    std::optional<SpeedLimitConfig> request_speed;
    // Download direction; absent falls back to the global limit.
    std::optional<SpeedLimitConfig> response_speed;
    bool operator==(const RateLimit&) const = default;
};

struct DelayRequest {
    std::optional<std::string> id;
    std::optional<bool> enabled;
    DelayMsConfig delay_ms;
    bool operator==(const DelayRequest&) const = default;
};

struct DelayResponse {
    std::optional<std::string> id;
    std::optional<bool> enabled;
    DelayMsConfig delay_ms;
    bool operator==(const DelayResponse&) const = default;
};

struct SelectUpstreamProxy {
    std::optional<std::string> id;
    std::optional<bool> enabled;
    ProxyType proxy_type{ProxyType::Http};
    std::string host;
    std::uint16_t port{0};
    std::optional<ProxyAuth> auth;
    // false verifies the proxy's TLS certificate.
    bool tls_insecure{false};
    bool operator==(const SelectUpstreamProxy&) const = default;
};

struct DnsResolve {
    std::optional<std::string> id;
    std::optional<bool> enabled;
    DnsResolveMode mode{DnsResolveMode::Default};
    // Used trimmed and only when not blank.
    std::optional<std::string> ip;
    bool operator==(const DnsResolve&) const = default;
};

struct Breakpoint {
    std::optional<std::string> id;
    std::optional<bool> enabled;
    BreakpointMode mode{BreakpointMode::Request};
    // Stored as written; the engine uses 60 when absent and holds it between 30 and 120.
    std::optional<std::uint16_t> timeout_sec;
    std::optional<BreakpointConditionGroup> condition;
    std::optional<std::int32_t> priority;
    // Interface data, copied and returned, never read here.
    std::optional<std::string> preset;
    bool operator==(const Breakpoint&) const = default;
};

constexpr auto json_record(std::type_identity<Forward>) {
    using utils::optional_field;
    return utils::JsonRecordDesc{"struct variant RuleActionConfig::Forward",
                                 optional_field("id", &Forward::id),
                                 utils::optional_defaulted_field("enabled", &Forward::enabled),
                                 utils::required_field("subType", &Forward::sub_type),
                                 optional_field("target", &Forward::target),
                                 optional_field("filePath", &Forward::file_path),
                                 optional_field("mimeType", &Forward::mime_type),
                                 optional_field("content", &Forward::content),
                                 optional_field("headers", &Forward::headers),
                                 optional_field("statusCode", &Forward::status_code),
                                 optional_field("missingStatusCode", &Forward::missing_status_code),
                                 optional_field("followRedirects", &Forward::follow_redirects),
                                 optional_field("timeoutMs", &Forward::timeout_ms),
                                 optional_field("protocol", &Forward::protocol)};
}

constexpr auto json_record(std::type_identity<Reject>) {
    return utils::JsonRecordDesc{"struct variant RuleActionConfig::Reject",
                                 utils::optional_field("id", &Reject::id),
                                 utils::optional_defaulted_field("enabled", &Reject::enabled),
                                 utils::defaulted_field("mode", &Reject::mode),
                                 utils::required_field("status", &Reject::status),
                                 utils::optional_field("reason", &Reject::reason)};
}

constexpr auto json_record(std::type_identity<RateLimit>) {
    return utils::JsonRecordDesc{"struct variant RuleActionConfig::RateLimit",
                                 utils::optional_field("id", &RateLimit::id),
                                 utils::optional_defaulted_field("enabled", &RateLimit::enabled),
                                 utils::defaulted_field("mode", &RateLimit::mode),
                                 utils::optional_field("requestSpeed", &RateLimit::request_speed),
                                 utils::optional_field("responseSpeed", &RateLimit::response_speed)};
}

constexpr auto json_record(std::type_identity<DelayRequest>) {
    return utils::JsonRecordDesc{"struct variant RuleActionConfig::DelayRequest",
                                 utils::optional_field("id", &DelayRequest::id),
                                 utils::optional_defaulted_field("enabled", &DelayRequest::enabled),
                                 utils::required_field("delayMs", &DelayRequest::delay_ms)};
}

constexpr auto json_record(std::type_identity<DelayResponse>) {
    return utils::JsonRecordDesc{"struct variant RuleActionConfig::DelayResponse",
                                 utils::optional_field("id", &DelayResponse::id),
                                 utils::optional_defaulted_field("enabled", &DelayResponse::enabled),
                                 utils::required_field("delayMs", &DelayResponse::delay_ms)};
}

constexpr auto json_record(std::type_identity<SelectUpstreamProxy>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct variant RuleActionConfig::SelectUpstreamProxy",
                                 utils::optional_field("id", &SelectUpstreamProxy::id),
                                 utils::optional_defaulted_field("enabled", &SelectUpstreamProxy::enabled),
                                 required_field("proxyType", &SelectUpstreamProxy::proxy_type)
                                     .read_with(&proxy::read_proxy_type_in_action),
                                 required_field("host", &SelectUpstreamProxy::host),
                                 required_field("port", &SelectUpstreamProxy::port),
                                 utils::optional_field("auth", &SelectUpstreamProxy::auth),
                                 utils::defaulted_field("tlsInsecure", &SelectUpstreamProxy::tls_insecure)};
}

constexpr auto json_record(std::type_identity<DnsResolve>) {
    return utils::JsonRecordDesc{
        "struct variant RuleActionConfig::DnsResolve", utils::optional_field("id", &DnsResolve::id),
        utils::optional_defaulted_field("enabled", &DnsResolve::enabled),
        utils::defaulted_field("mode", &DnsResolve::mode), utils::optional_field("ip", &DnsResolve::ip)};
}

constexpr auto json_record(std::type_identity<Breakpoint>) {
    using utils::optional_field;
    return utils::JsonRecordDesc{"struct variant RuleActionConfig::Breakpoint",
                                 optional_field("id", &Breakpoint::id),
                                 utils::optional_defaulted_field("enabled", &Breakpoint::enabled),
                                 utils::required_field("mode", &Breakpoint::mode),
                                 optional_field("timeoutSec", &Breakpoint::timeout_sec),
                                 optional_field("condition", &Breakpoint::condition),
                                 optional_field("priority", &Breakpoint::priority),
                                 optional_field("preset", &Breakpoint::preset)};
}

}  // namespace rule_action

// One action of a forward rule, tagged by "type". The kinds in declaration order (also the order of
// the tag list in errors).
struct RuleActionConfig {
    using Forward = rule_action::Forward;
    using ModifyRequest = rule_action::ModifyRequest;
    using ModifyResponse = rule_action::ModifyResponse;
    using Reject = rule_action::Reject;
    using RateLimit = rule_action::RateLimit;
    using DelayRequest = rule_action::DelayRequest;
    using DelayResponse = rule_action::DelayResponse;
    using SelectUpstreamProxy = rule_action::SelectUpstreamProxy;
    using DnsResolve = rule_action::DnsResolve;
    using Breakpoint = rule_action::Breakpoint;

    std::variant<Forward, ModifyRequest, ModifyResponse, Reject, RateLimit, DelayRequest, DelayResponse,
                 SelectUpstreamProxy, DnsResolve, Breakpoint>
        kind;

    // The common fields of whichever kind this is.
    const std::optional<std::string>& id() const {
        return std::visit([](const auto& action) -> const std::optional<std::string>& { return action.id; },
                          kind);
    }
    std::optional<bool> enabled() const {
        return std::visit([](const auto& action) { return action.enabled; }, kind);
    }

    bool operator==(const RuleActionConfig&) const = default;
};

inline constexpr std::array<std::string_view, 10> kRuleActionTypes{
    "forward",       "modify_request", "modify_response",       "reject",      "rate_limit",
    "delay_request", "delay_response", "select_upstream_proxy", "dns_resolve", "breakpoint"};

constexpr auto json_tagged(std::type_identity<RuleActionConfig>) {
    return utils::JsonTaggedDesc{"RuleActionConfig", "type", &RuleActionConfig::kind, kRuleActionTypes};
}

// The "type" tag of an action.
inline std::string_view rule_action_type(const RuleActionConfig& action) {
    return kRuleActionTypes[action.kind.index()];
}

}  // namespace kestrow::rules::forward_config

// Compiled once each, in the rules library.
KESTROW_JSON_EXTERN_CODEC(kestrow::rules::forward_config::RuleActionConfig);
KESTROW_JSON_EXTERN_CODEC(std::vector<kestrow::rules::forward_config::RuleActionConfig>);
