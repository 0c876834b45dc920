#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::rules::forward_engine {

// A rule DNS override table that the HTTP engines hand to the connection service: host to address.
struct DnsRuleConfig {
    std::map<std::string, std::string, std::less<>> hosts;

    // The address stored under exactly this host (bytes compared; no case folding, no port or
    // trailing-dot removal, no patterns); nothing otherwise. Borrowed from the table.
    std::optional<std::string_view> resolve_host(std::string_view host) const {
        if (hosts.empty()) {
            return std::nullopt;
        }
        const auto found = hosts.find(host);
        if (found == hosts.end()) {
            return std::nullopt;
        }
        return std::string_view(found->second);
    }

    bool operator==(const DnsRuleConfig&) const = default;
};

}  // namespace kestrow::rules::forward_engine
