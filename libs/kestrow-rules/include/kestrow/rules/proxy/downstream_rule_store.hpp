#pragma once

#include <optional>
#include <type_traits>
#include <vector>

#include "kestrow/rules/bypass/bypass_mode.hpp"
#include "kestrow/rules/bypass/bypass_rule_store.hpp"
#include "kestrow/rules/bypass/domain_pattern.hpp"
#include "kestrow/rules/proxy/downstream_config.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::forward_config {

// The stored downstream-proxy routing: which proxy, and which hosts go through it. Both host lists
// are kept side by side so that switching the mode never loses the one not in force. Patterns are
// kept exactly as stored; callers validate a mode before storing it.
//
// JSON: {"mode", "whitelist", "blacklist", "proxy"}, every key optional ({} is the default store).
struct DownstreamRuleStore {
    BypassListMode mode{BypassListMode::Disabled};
    // Whitelist mode: only these hosts go through the downstream proxy.
    std::vector<bypass::DomainPattern> whitelist;
    // Blacklist mode: these hosts go direct, all others through the downstream proxy.
    std::vector<bypass::DomainPattern> blacklist;
    std::optional<proxy::DownstreamConfig> proxy;

    // The routing mode in force (a copy of the active list).
    bypass::BypassMode active_mode() const;

    // Stores a routing mode: Disabled switches only the mode; a list replaces its own side. The
    // proxy is never touched. The inverse of active_mode.
    void update_from_mode(const bypass::BypassMode& mode);

    bool operator==(const DownstreamRuleStore&) const = default;
};

constexpr auto json_record(std::type_identity<DownstreamRuleStore>) {
    using utils::defaulted_field;
    return utils::JsonRecordDesc{"struct DownstreamRuleStore",
                                 defaulted_field("mode", &DownstreamRuleStore::mode),
                                 defaulted_field("whitelist", &DownstreamRuleStore::whitelist),
                                 defaulted_field("blacklist", &DownstreamRuleStore::blacklist),
                                 utils::optional_defaulted_field("proxy", &DownstreamRuleStore::proxy)};
}

}  // namespace kestrow::rules::forward_config
