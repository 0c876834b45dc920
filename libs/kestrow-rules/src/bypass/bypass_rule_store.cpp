#include "kestrow/rules/bypass/bypass_rule_store.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <string_view>

#include "kestrow/rules/bypass/host_patterns.hpp"

namespace kestrow::rules::forward_config {

namespace {

std::vector<BypassRuleEntry> entries_of(std::initializer_list<std::string_view> texts) {
    std::vector<BypassRuleEntry> entries;
    entries.reserve(texts.size());
    for (const auto text : texts) {
        entries.push_back(BypassRuleEntry{string_to_domain_pattern(text), true});
    }
    return entries;
}

std::vector<BypassRuleEntry> local_entries() {
    auto entries = entries_of({"localhost", "127.0.0.1", "::1", "*.local", "10.*.*.*"});
    for (int second = 16; second <= 31; ++second) {
        entries.push_back(BypassRuleEntry{string_to_domain_pattern(fmt::format("172.{}.*.*", second)), true});
    }
    entries.push_back(BypassRuleEntry{string_to_domain_pattern("192.168.*.*"), true});
    return entries;
}

// Hosts whose traffic breaks or means nothing when intercepted: certificate-pinned system services,
// push channels and the captive-portal probe.
std::vector<BypassRuleEntry> service_entries() {
    return entries_of({"*.apple.com", "*.icloud.com", "*.icloud.com.cn", "*.cdn-apple.com",
                       "*.apple-cloudkit.com", "*.push.apple.com", "*.mzstatic.com", "*.smoot.apple.com",
                       "captive.apple.com", "*.ls.apple.com", "imap.gmail.com", "mtalk.google.com"});
}

std::vector<BypassRuleGroup>& side_of(BypassRuleStore& store, BypassListMode mode) {
    return mode == BypassListMode::Whitelist ? store.whitelist_groups : store.blacklist_groups;
}

}  // namespace

BypassRuleGroup build_group(std::string id, std::string name, bool system,
                            std::vector<BypassRuleEntry> entries) {
    return BypassRuleGroup{std::move(id), std::move(name), true, system, std::move(entries)};
}

std::vector<BypassRuleGroup> default_bypass_groups() {
    std::vector<BypassRuleGroup> groups;
    groups.push_back(build_group("system-local", "Local & LAN", true, local_entries()));
    groups.push_back(build_group("system-services", "System Services", true, service_entries()));
    return groups;
}

BypassRuleStore BypassRuleStore::default_store() {
    return BypassRuleStore{BypassListMode::Blacklist, {}, default_bypass_groups()};
}

bypass::BypassMode BypassRuleStore::active_mode() const {
    if (mode == BypassListMode::Disabled) {
        return bypass::BypassMode{bypass::BypassMode::Disabled{}};
    }
    const auto& groups = mode == BypassListMode::Whitelist ? whitelist_groups : blacklist_groups;
    std::vector<bypass::DomainPattern> patterns;
    for (const auto& group : groups) {
        if (!group.enabled) {
            continue;
        }
        for (const auto& entry : group.entries) {
            if (entry.enabled) {
                patterns.push_back(entry.pattern);
            }
        }
    }
    if (mode == BypassListMode::Whitelist) {
        return bypass::BypassMode{bypass::BypassMode::Whitelist{std::move(patterns)}};
    }
    return bypass::BypassMode{bypass::BypassMode::Blacklist{std::move(patterns)}};
}

void BypassRuleStore::update_from_mode(const bypass::BypassMode& flat) {
    const std::vector<bypass::DomainPattern>* patterns = nullptr;
    if (const auto* white = std::get_if<bypass::BypassMode::Whitelist>(&flat.kind)) {
        mode = BypassListMode::Whitelist;
        patterns = &white->patterns;
    } else if (const auto* black = std::get_if<bypass::BypassMode::Blacklist>(&flat.kind)) {
        mode = BypassListMode::Blacklist;
        patterns = &black->patterns;
    } else {
        mode = BypassListMode::Disabled;
        return;
    }
    std::vector<BypassRuleEntry> entries;
    entries.reserve(patterns->size());
    for (const auto& pattern : *patterns) {
        entries.push_back(BypassRuleEntry{pattern, true});
    }
    auto& side = side_of(*this, mode);
    side.clear();
    side.push_back(build_group("custom", "Custom", false, std::move(entries)));
}

}  // namespace kestrow::rules::forward_config
