#include "kestrow/net/dns_override.hpp"

#include "kestrow/rules/unicode_trim.hpp"

namespace kestrow::net {

std::optional<DnsSelection> select_dns_override(std::string_view host, bool force_downstream_dns,
                                                const rules::dns::DnsConfigs* dns_configs,
                                                const std::optional<std::string>& rule_dns_ip) {
    if (rule_dns_ip) {
        const std::string_view trimmed = rules::trim_unicode_whitespace(*rule_dns_ip);
        if (!trimmed.empty())
            return DnsSelection{std::string(trimmed), core::DnsSource::Rule};
    }
    if (!force_downstream_dns && dns_configs != nullptr) {
        if (auto resolution = dns_configs->resolve_host_resolution(host)) {
            return DnsSelection{std::move(resolution->ip), core::DnsSource::GlobalConfig};
        }
    }
    return std::nullopt;
}

}  // namespace kestrow::net
