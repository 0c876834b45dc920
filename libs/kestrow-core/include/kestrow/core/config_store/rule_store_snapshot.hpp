#pragma once

#include <optional>
#include <vector>

#include "kestrow/core/config_store/json_config_repository.hpp"
#include "kestrow/core/config_store/persisted_config.hpp"
#include "kestrow/core/config_store/section_reader.hpp"
#include "kestrow/rules/bypass/bypass_rule_store.hpp"
#include "kestrow/rules/dns/dns_configs.hpp"
#include "kestrow/rules/forward_config/forward_rule_config.hpp"
#include "kestrow/rules/forward_config/rule_settings.hpp"
#include "kestrow/rules/proxy/downstream_rule_store.hpp"

namespace kestrow::core::config_store {

// The data file in memory: the proxy settings and the six rule sections.
struct RuleStoreSnapshot {
    PersistedConfig proxy_config;                                         // "proxyConfig"
    std::vector<rules::forward_config::ForwardRuleConfig> forward_rules;  // "forwardRules"
    rules::forward_config::BypassRuleStore bypass_rules;                  // "bypassRules"
    rules::forward_config::DownstreamRuleStore downstream_rules;          // "downstreamRules"
    rules::dns::DnsConfigs dns_configs;                                   // "dnsConfigs"
    rules::forward_config::RateLimitStoreConfig rate_limits;              // "rateLimits"
    rules::forward_config::RuleEngineSettings rule_settings;              // "ruleSettings"
    // Sections that could not be read at load time; a save keeps their stored text until the
    // snapshot holds something other than the fallback.
    HeldBackSections held_back;
    // Entries (and sections) that could not be read, in file order: the readable ones around them
    // are in force, and a save writes them back as stored. The interface shows them as warnings.
    std::vector<UnreadableEntry> unreadable;

    bool operator==(const RuleStoreSnapshot&) const = default;

    // Defaults of a fresh install (the fallback of commands whose load failed): default
    // settings, the built-in forward rules for the base directory, default lists, no rate limits,
    // rule logging on.
    static RuleStoreSnapshot defaults(const std::filesystem::path& base_dir);
    // Replaces the proxy settings; an empty downstream store is rebuilt from them.
    void apply_proxy_config(PersistedConfig config);
};

// The older form of the "downstreamRules" section.
struct DownstreamRuleConfigLegacy {
    rules::bypass::BypassMode mode;
    std::optional<rules::proxy::DownstreamConfig> proxy;
};

constexpr auto json_record(std::type_identity<DownstreamRuleConfigLegacy>) {
    return utils::JsonRecordDesc{
        "struct DownstreamRuleConfigLegacy",
        utils::defaulted_field("mode", &DownstreamRuleConfigLegacy::mode),
        utils::optional_defaulted_field("proxy", &DownstreamRuleConfigLegacy::proxy)};
}

// A downstream store from the legacy fields of the stored proxy settings.
rules::forward_config::DownstreamRuleStore downstream_rule_store_from_persisted(
    const PersistedConfig& config);

// Reads every section by itself with its own fallback and warning (never fails), merges the
// built-in forward rules for the base directory, refreshes the process-wide settings and, when the
// merged forward rules differ from the stored ones, writes the snapshot back.
RuleStoreSnapshot load_rule_snapshot_from_repo(const JsonConfigRepository& repository,
                                               const std::filesystem::path& base_dir);

// As above, from a document already read (or the error of reading it) under the data-file lock.
RuleStoreSnapshot load_rule_snapshot_from_document(const utils::Result<utils::Json>& document,
                                                   const JsonConfigRepository& repository,
                                                   const std::filesystem::path& base_dir);

// The seven sections as a save writes them into the stored document (forward rules normalised,
// unreadable entries put back, held-back sections left out).
std::vector<std::pair<std::string, utils::Json>> rule_snapshot_values_to_write(
    const RuleStoreSnapshot& snapshot);

// Writes all seven sections (forward rules normalised) into the stored document, keeping every
// other key, and refreshes the process-wide settings; only while the file still holds `read`, the
// document the snapshot was loaded from (see JsonConfigRepository::save_json_values_over).
utils::Result<void> persist_rule_snapshot_to_repo(const JsonConfigRepository& repository,
                                                  const utils::Json& read, const RuleStoreSnapshot& snapshot);

}  // namespace kestrow::core::config_store
