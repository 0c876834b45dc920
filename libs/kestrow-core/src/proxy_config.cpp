#include "kestrow/core/proxy_config.hpp"
#include "kestrow/utils/json_describe.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "kestrow/rules/proxy/downstream_validation.hpp"
#include "kestrow/rules/unicode_trim.hpp"
#include "kestrow/utils/log.hpp"
#include "unicode_chars.hpp"

namespace kestrow::core {
namespace {

// The JSON shape. Its member initialisers are the fallbacks for absent keys, which differ from the
// default record (no downstream proxy, body_size_limit 0).
struct ProxyConfigWire {
    std::string host = default_host();
    std::uint16_t port{0};
    bool enable_mitm{false};
    rules::bypass::BypassMode bypass_list;
    rules::bypass::BypassMode downstream_list;
    std::optional<rules::proxy::DownstreamConfig> downstream_proxy;
    DnsResolverConfig dns_config;
    bool enabled{false};
    std::uint64_t max_sessions{0};
    std::uint64_t connection_timeout{0};
    std::uint64_t request_body_threshold_bytes{ProxyConfig::kTenMiB};
    std::uint64_t response_body_threshold_bytes{ProxyConfig::kTenMiB};
    bool capture_full_body_enabled{false};
    std::uint64_t body_size_limit{0};
};

constexpr auto json_record(std::type_identity<ProxyConfigWire>) {
    using W = ProxyConfigWire;
    using utils::defaulted_field;
    using utils::required_field;
    return utils::JsonRecordDesc{
        "struct ProxyConfig",
        defaulted_field("host", &W::host),
        required_field("port", &W::port),
        required_field("enable_mitm", &W::enable_mitm),
        required_field("bypass_list", &W::bypass_list),
        defaulted_field("downstream_list", &W::downstream_list),
        utils::optional_defaulted_field("downstream_proxy", &W::downstream_proxy),
        required_field("dns_config", &W::dns_config),
        required_field("enabled", &W::enabled),
        required_field("max_sessions", &W::max_sessions),
        required_field("connection_timeout", &W::connection_timeout),
        defaulted_field("request_body_threshold_bytes", &W::request_body_threshold_bytes),
        defaulted_field("response_body_threshold_bytes", &W::response_body_threshold_bytes),
        defaulted_field("capture_full_body_enabled", &W::capture_full_body_enabled),
        defaulted_field("body_size_limit", &W::body_size_limit)};
}

std::chrono::seconds whole_seconds(std::uint64_t value) {
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(value, max)));
}

ProxyConfigWire to_wire(const ProxyConfig& c) {
    const auto timeout = c.connection_timeout.count();
    return {c.host,
            c.port,
            c.enable_mitm,
            c.bypass_list,
            c.downstream_list,
            c.downstream_proxy,
            c.dns_config,
            c.enabled,
            c.max_sessions,
            timeout < 0 ? 0u : static_cast<std::uint64_t>(timeout),
            c.request_body_threshold_bytes,
            c.response_body_threshold_bytes,
            c.capture_full_body_enabled,
            c.body_size_limit};
}

utils::HttpError invalid_proxy_config(std::string message) {
    return utils::HttpError::InvalidConfig(std::move(message));
}

constexpr std::uint64_t kOneGiB = 1073741824;

utils::Result<void> check_threshold(std::string_view name, std::uint64_t value) {
    if (value == 0) {
        return std::unexpected(invalid_proxy_config(fmt::format("{} must be greater than 0", name)));
    }
    if (value > kOneGiB) {
        return std::unexpected(
            invalid_proxy_config(fmt::format("{} {} bytes exceeds maximum of 1GB", name, value)));
    }
    return {};
}

utils::Result<void> check_pattern(const std::string& pattern) {
    if (pattern.empty()) {
        return std::unexpected(invalid_proxy_config("Domain pattern cannot be empty"));
    }
    const auto chars = detail::decode_code_points(pattern);
    if (std::ranges::any_of(chars, [](char32_t c) { return rules::is_unicode_whitespace(c); })) {
        return std::unexpected(
            invalid_proxy_config(fmt::format("Domain pattern '{}' contains whitespace", pattern)));
    }
    if (pattern.find('*') == std::string::npos) {
        return {};
    }
    std::size_t start = 0;
    while (true) {
        const auto dot = pattern.find('.', start);
        const std::string_view label = std::string_view(pattern).substr(
            start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.find('*') != std::string_view::npos && label != "*") {
            return std::unexpected(invalid_proxy_config(
                fmt::format("Invalid wildcard pattern '{}'. Wildcard must be a complete label (e.g., "
                            "'*.example.com', not "
                            "'a*.example.com')",
                            pattern)));
        }
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    if (std::ranges::count(pattern, '*') > 4) {
        return std::unexpected(invalid_proxy_config(
            fmt::format("Too many wildcards in pattern '{}' (maximum 4 allowed)", pattern)));
    }
    return {};
}

}  // namespace

std::string default_host() {
    return "0.0.0.0";
}

rules::proxy::DownstreamConfig ProxyConfig::default_downstream_proxy() {
    rules::proxy::DownstreamConfig proxy;
    proxy.proxy_type = rules::proxy::ProxyType::Http;
    proxy.host = "127.0.0.1";
    proxy.port = 7890;
    proxy.auth = std::nullopt;
    proxy.tls_insecure = true;
    proxy.force_downstream_dns = false;
    proxy.enabled = false;
    return proxy;
}

utils::Result<void> ProxyConfig::validate() const {
    if (port == 0) {
        return std::unexpected(invalid_proxy_config("Port cannot be 0"));
    }
    if (port < 1024) {
        utils::logger()->warn("Using privileged port {}, may require elevated permissions", port);
    }
    if (max_sessions == 0) {
        return std::unexpected(invalid_proxy_config("max_sessions must be greater than 0"));
    }
    if (max_sessions > 100000) {
        return std::unexpected(
            invalid_proxy_config(fmt::format("max_sessions {} exceeds maximum of 100000", max_sessions)));
    }
    const auto timeout = connection_timeout.count();
    if (timeout <= 0) {
        return std::unexpected(invalid_proxy_config("connection_timeout must be greater than 0"));
    }
    if (timeout > 300) {
        return std::unexpected(invalid_proxy_config(
            fmt::format("connection_timeout {} seconds exceeds maximum of 300 seconds", timeout)));
    }
    if (auto checked = check_threshold("request_body_threshold_bytes", request_body_threshold_bytes);
        !checked) {
        return checked;
    }
    if (auto checked = check_threshold("response_body_threshold_bytes", response_body_threshold_bytes);
        !checked) {
        return checked;
    }
    if (downstream_proxy) {
        // Checked whether or not it is switched on, so a stored configuration is always usable later.
        if (auto checked = rules::proxy::validate_downstream_config(*downstream_proxy); !checked) {
            return checked;
        }
    }
    if (auto checked = dns_config.validate(); !checked) {
        return checked;
    }
    if (auto checked = validate_bypass_mode(bypass_list); !checked) {
        return checked;
    }
    return validate_bypass_mode(downstream_list);
}

utils::Result<void> validate_bypass_mode(const rules::bypass::BypassMode& mode) {
    const std::vector<rules::bypass::DomainPattern>* patterns = nullptr;
    if (const auto* white = std::get_if<rules::bypass::BypassMode::Whitelist>(&mode.kind)) {
        patterns = &white->patterns;
    } else if (const auto* black = std::get_if<rules::bypass::BypassMode::Blacklist>(&mode.kind)) {
        patterns = &black->patterns;
    }
    if (patterns == nullptr) {
        return {};
    }
    for (const auto& pattern : *patterns) {
        if (auto checked = check_pattern(pattern.pattern); !checked) {
            return checked;
        }
    }
    return {};
}

std::string debug_text(const ProxyConfig& c) {
    std::string host;
    utils::append_json_string(host, c.host);
    const std::string downstream =
        c.downstream_proxy ? fmt::format("Some({})", rules::proxy::debug_text(*c.downstream_proxy)) : "None";
    return fmt::format(
        "ProxyConfig {{ host: {}, port: {}, enable_mitm: {}, bypass_list: {}, downstream_list: {}, "
        "downstream_proxy: "
        "{}, dns_config: {}, enabled: {}, max_sessions: {}, connection_timeout: {}s, "
        "request_body_threshold_bytes: "
        "{}, response_body_threshold_bytes: {}, capture_full_body_enabled: {}, body_size_limit: {} }}",
        host, c.port, c.enable_mitm, rules::bypass::debug_text(c.bypass_list),
        rules::bypass::debug_text(c.downstream_list), downstream, debug_text(c.dns_config), c.enabled,
        c.max_sessions, c.connection_timeout.count(), c.request_body_threshold_bytes,
        c.response_body_threshold_bytes, c.capture_full_body_enabled, c.body_size_limit);
}

utils::JsonResult<ProxyConfig> json_read(std::type_identity<ProxyConfig>, const utils::Json& value) {
    auto wire = utils::read_json<ProxyConfigWire>(value);
    if (!wire) {
        return std::unexpected(std::move(wire.error()));
    }
    ProxyConfig config;
    config.host = std::move(wire->host);
    config.port = wire->port;
    config.enable_mitm = wire->enable_mitm;
    config.bypass_list = std::move(wire->bypass_list);
    config.downstream_list = std::move(wire->downstream_list);
    config.downstream_proxy = std::move(wire->downstream_proxy);
    config.dns_config = std::move(wire->dns_config);
    config.enabled = wire->enabled;
    config.max_sessions = wire->max_sessions;
    config.connection_timeout = whole_seconds(wire->connection_timeout);
    config.request_body_threshold_bytes = wire->request_body_threshold_bytes;
    config.response_body_threshold_bytes = wire->response_body_threshold_bytes;
    config.capture_full_body_enabled = wire->capture_full_body_enabled;
    config.body_size_limit = wire->body_size_limit;
    return config;
}

void json_write(utils::JsonTextWriter& out, const ProxyConfig& config) {
    utils::write_json(out, to_wire(config));
}

void json_write(utils::JsonValueBuilder& out, const ProxyConfig& config) {
    utils::write_json(out, to_wire(config));
}

}  // namespace kestrow::core

namespace kestrow::core {

utils::JsonShape json_describe(std::type_identity<ProxyConfig>, utils::JsonSchema& schema) {
    return utils::describe_record_as<ProxyConfigWire>(schema, "ProxyConfig");
}

}  // namespace kestrow::core
