#include "kestrow/core/config_store/rule_store_snapshot.hpp"

#include <algorithm>
#include <mutex>

#include "kestrow/core/config_store/config_store_globals.hpp"
#include "kestrow/rules/forward_config/builtin_rules.hpp"
#include "kestrow/rules/forward_config/normalize.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::core::config_store {
namespace {

using rules::forward_config::BypassRuleStore;
using rules::forward_config::DownstreamRuleStore;
using rules::forward_config::ForwardRuleConfig;
using rules::forward_config::RateLimitStoreConfig;
using rules::forward_config::RuleEngineSettings;

// Lists and maps whose members are read one by one when their section does not read as a whole.
const EntryCollection kForwardRuleEntries[] = {
    {{}, &unreadable_reason<ForwardRuleConfig>},
};
const EntryCollection kBypassRuleEntries[] = {
    {{"whitelistGroups"}, &unreadable_reason<rules::forward_config::BypassRuleGroup>},
    {{"blacklistGroups"}, &unreadable_reason<rules::forward_config::BypassRuleGroup>},
};
const EntryCollection kDownstreamRuleEntries[] = {
    {{"whitelist"}, &unreadable_reason<rules::bypass::DomainPattern>},
    {{"blacklist"}, &unreadable_reason<rules::bypass::DomainPattern>},
};
const EntryCollection kDnsConfigEntries[] = {
    {{"globalHosts"}, &unreadable_reason<rules::dns::DnsHostEntry>},
    {{"environments", "*", "hosts"}, &unreadable_reason<rules::dns::DnsHostEntry>},
};

void log_unreadable_entries(std::span<const UnreadableEntry> entries) {
    for (const auto& entry : entries) {
        utils::logger()->warn("Unreadable entry {} in store kept unchanged: {}", entry.pointer(),
                              entry.reason);
    }
}

// A whole section that could not be read, for the interface's warnings.
UnreadableEntry unreadable_section(std::string_view key, const utils::HttpError& error) {
    return UnreadableEntry{std::string(key), {},           std::nullopt,     std::nullopt, std::nullopt,
                           utils::Json(),    std::nullopt, error.to_string()};
}

// Reads one section: its value, the fallback when absent, or (logging `warning`) the fallback on
// error, held back from saving. A record section (`salvage_fields`) that does not read keeps the
// fields that do; a section with `collections` keeps the members that do.
template <class T>
T section_or(const utils::Result<utils::Json>& document, std::string_view key, T fallback_when_absent,
             std::string_view warning, T fallback_on_error, RuleStoreSnapshot& snapshot,
             std::span<const EntryCollection> collections, bool salvage_fields) {
    std::vector<UnreadableEntry> left_out;
    SectionOutcome<T> outcome;
    if (salvage_fields) {
        if (!document) {
            outcome.error = document.error();
        } else if (const auto it = document->find(key); it != document->end()) {
            auto value = read_record_salvaging<T>(key, *it, fallback_on_error, left_out);
            if (value) {
                outcome.value = std::move(*value);
            } else {
                outcome.error = utils::HttpError::ConfigLoadFailed(
                    fmt::format("Failed to deserialize '{}': {}", key, value.error().message));
            }
        }
    } else {
        outcome = read_section_salvaging<T>(document, key, collections, left_out);
    }
    if (outcome.value) {
        log_unreadable_entries(left_out);
        snapshot.unreadable.insert(snapshot.unreadable.end(), left_out.begin(), left_out.end());
        return std::move(*outcome.value);
    }
    if (outcome.absent())
        return fallback_when_absent;
    utils::logger()->warn(fmt::runtime(warning), outcome.error->to_string());
    snapshot.held_back.hold(std::string(key), utils::to_json_value(fallback_on_error));
    snapshot.unreadable.push_back(unreadable_section(key, *outcome.error));
    return fallback_on_error;
}

// Whether a rule's actions are already in their fixed order and cleaned; only the actions are copied
// to tell, never the rule.
bool forward_rule_actions_in_form(const ForwardRuleConfig& rule) {
    return rules::forward_config::normalize_rule_action_configs(rule.actions) == rule.actions;
}

// Whether the stored list is already what normalising it and merging the built-in rules makes of it:
// then a load has nothing to write back. Told without copying the list or writing it as text, since a
// rule can be very large.
bool stored_forward_rules_in_form(const std::vector<ForwardRuleConfig>& stored,
                                  const std::filesystem::path& base_dir) {
    const auto builtins = rules::forward_config::builtin_forward_rules(base_dir);
    if (stored.size() < builtins.size())
        return false;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (i < builtins.size()
                ? stored[i] != builtins[i]
                : std::any_of(builtins.begin(), builtins.end(),
                              [&](const ForwardRuleConfig& b) { return b.id == stored[i].id; })) {
            return false;
        }
        if (!forward_rule_actions_in_form(stored[i]))
            return false;
    }
    return true;
}

// The forward rules as a save writes them (each rule normalised), without copying a rule whose
// actions are already in form.
utils::Json forward_rules_json_to_write(const std::vector<ForwardRuleConfig>& rules) {
    utils::Json value = utils::Json::array();
    for (const auto& rule : rules) {
        if (forward_rule_actions_in_form(rule)) {
            value.push_back(utils::to_json_value(rule));
        } else {
            value.push_back(utils::to_json_value(rules::forward_config::normalize_forward_rule_config(rule)));
        }
    }
    return value;
}

}  // namespace

DownstreamRuleStore downstream_rule_store_from_persisted(const PersistedConfig& config) {
    DownstreamRuleStore store;
    store.update_from_mode(config.downstream_mode);
    store.proxy = config.downstream_proxy;
    return store;
}

RuleStoreSnapshot RuleStoreSnapshot::defaults(const std::filesystem::path& base_dir) {
    RuleStoreSnapshot snapshot;
    snapshot.proxy_config = PersistedConfig::defaults();
    snapshot.forward_rules = rules::forward_config::merge_builtin_forward_rules({}, base_dir);
    snapshot.bypass_rules = BypassRuleStore::default_store();
    snapshot.downstream_rules = downstream_rule_store_from_persisted(snapshot.proxy_config);
    return snapshot;
}

void RuleStoreSnapshot::apply_proxy_config(PersistedConfig config) {
    proxy_config = std::move(config);
    if (downstream_rules == DownstreamRuleStore{}) {
        downstream_rules = downstream_rule_store_from_persisted(proxy_config);
    }
}

RuleStoreSnapshot load_rule_snapshot_from_repo(const JsonConfigRepository& repository,
                                               const std::filesystem::path& base_dir) {
    // Held for the whole load, so a write-back cannot undo another writer's save in between.
    const std::lock_guard lock(JsonConfigRepository::write_lock());
    // Read once: every section comes from this one parse of the file, which may be large.
    return load_rule_snapshot_from_document(repository.load_document(), repository, base_dir);
}

RuleStoreSnapshot load_rule_snapshot_from_document(const utils::Result<utils::Json>& document,
                                                   const JsonConfigRepository& repository,
                                                   const std::filesystem::path& base_dir) {
    const std::lock_guard lock(JsonConfigRepository::write_lock());
    RuleStoreSnapshot snapshot;

    snapshot.proxy_config =
        section_or(document, "proxyConfig", PersistedConfig::defaults(),
                   "Failed to deserialize proxy config from store: {}. Using default config.",
                   PersistedConfig::defaults(), snapshot, {}, true);

    bool forward_rules_unreadable = false;
    std::vector<ForwardRuleConfig> stored_rules;
    {
        std::vector<UnreadableEntry> left_out;
        auto outcome = read_section_salvaging<std::vector<ForwardRuleConfig>>(document, "forwardRules",
                                                                              kForwardRuleEntries, left_out);
        if (outcome.value) {
            stored_rules = std::move(*outcome.value);
            log_unreadable_entries(left_out);
            snapshot.unreadable.insert(snapshot.unreadable.end(), left_out.begin(), left_out.end());
        } else if (outcome.error) {
            utils::logger()->warn("Failed to deserialize forward rules from store: {}. Using empty list.",
                                  outcome.error->to_string());
            forward_rules_unreadable = true;
            snapshot.unreadable.push_back(unreadable_section("forwardRules", *outcome.error));
        }
    }
    // An unreadable list is held back below, so there is nothing to write for it: writing the
    // rest anyway would change the file, and the next load would read and warn all over again.
    const bool forward_rules_changed =
        !forward_rules_unreadable && !stored_forward_rules_in_form(stored_rules, base_dir);
    snapshot.forward_rules = rules::forward_config::merge_builtin_forward_rules(
        rules::forward_config::normalize_forward_rules_config(std::move(stored_rules)), base_dir);
    if (forward_rules_unreadable) {
        // The stored list stays in the file until someone saves rules of their own.
        snapshot.held_back.hold("forwardRules",
                                utils::to_json_value(rules::forward_config::normalize_forward_rules_config(
                                    snapshot.forward_rules)));
    }

    snapshot.bypass_rules =
        section_or(document, "bypassRules", BypassRuleStore::default_store(),
                   "Failed to deserialize bypass rules from store: {}. Using config defaults.",
                   BypassRuleStore::default_store(), snapshot, kBypassRuleEntries, false);

    {
        std::vector<UnreadableEntry> left_out;
        auto outcome = read_section_salvaging<DownstreamRuleStore>(document, "downstreamRules",
                                                                   kDownstreamRuleEntries, left_out);
        if (outcome.value) {
            snapshot.downstream_rules = std::move(*outcome.value);
            log_unreadable_entries(left_out);
            snapshot.unreadable.insert(snapshot.unreadable.end(), left_out.begin(), left_out.end());
        } else if (outcome.absent()) {
            snapshot.downstream_rules = downstream_rule_store_from_persisted(snapshot.proxy_config);
        } else {
            utils::logger()->warn(
                "Failed to deserialize downstream rules from store: {}. Attempting legacy schema.",
                outcome.error->to_string());
            auto legacy = read_section<DownstreamRuleConfigLegacy>(document, "downstreamRules");
            if (legacy.value) {
                DownstreamRuleStore store;
                store.update_from_mode(legacy.value->mode);
                store.proxy = legacy.value->proxy;
                snapshot.downstream_rules = std::move(store);
            } else {
                snapshot.downstream_rules = downstream_rule_store_from_persisted(snapshot.proxy_config);
                if (legacy.error) {
                    snapshot.held_back.hold("downstreamRules",
                                            utils::to_json_value(snapshot.downstream_rules));
                    snapshot.unreadable.push_back(unreadable_section("downstreamRules", *outcome.error));
                }
            }
        }
    }

    snapshot.dns_configs = section_or(document, "dnsConfigs", rules::dns::DnsConfigs{},
                                      "Failed to deserialize DNS configs from store: {}. Using defaults.",
                                      rules::dns::DnsConfigs{}, snapshot, kDnsConfigEntries, false);
    snapshot.rate_limits = section_or(document, "rateLimits", RateLimitStoreConfig{},
                                      "Failed to deserialize rate config from store: {}. Using defaults.",
                                      RateLimitStoreConfig{}, snapshot, {}, true);
    snapshot.rule_settings = section_or(document, "ruleSettings", RuleEngineSettings{},
                                        "Failed to deserialize rule settings from store: {}. Using defaults.",
                                        RuleEngineSettings{}, snapshot, {}, true);

    sync_globals_from_snapshot(snapshot);
    if (forward_rules_changed && document) {
        if (auto saved = persist_rule_snapshot_to_repo(repository, *document, snapshot); !saved) {
            utils::logger()->warn("Failed to persist builtin forward rules: {}", saved.error().to_string());
        }
    }
    return snapshot;
}

std::vector<std::pair<std::string, utils::Json>> rule_snapshot_values_to_write(
    const RuleStoreSnapshot& snapshot) {
    std::vector<std::pair<std::string, utils::Json>> pairs;
    pairs.emplace_back("proxyConfig", utils::to_json_value(snapshot.proxy_config));
    pairs.emplace_back("forwardRules", forward_rules_json_to_write(snapshot.forward_rules));
    pairs.emplace_back("bypassRules", utils::to_json_value(snapshot.bypass_rules));
    pairs.emplace_back("downstreamRules", utils::to_json_value(snapshot.downstream_rules));
    pairs.emplace_back("dnsConfigs", utils::to_json_value(snapshot.dns_configs));
    pairs.emplace_back("rateLimits", utils::to_json_value(snapshot.rate_limits));
    pairs.emplace_back("ruleSettings", utils::to_json_value(snapshot.rule_settings));
    for (auto& [key, value] : pairs)
        restore_unreadable_members(key, value, snapshot.unreadable);
    return snapshot.held_back.filter(std::move(pairs));
}

utils::Result<void> persist_rule_snapshot_to_repo(const JsonConfigRepository& repository,
                                                  const utils::Json& read,
                                                  const RuleStoreSnapshot& snapshot) {
    auto saved = repository.save_json_values_over(read, rule_snapshot_values_to_write(snapshot));
    if (!saved)
        return std::unexpected(saved.error());
    if (!*saved) {
        utils::logger()->info(
            "The data file {} changed while it was read; its rules are written back "
            "at the next save",
            repository.path().string());
        return {};
    }
    // The process-wide settings come from sections the forward rules' normalising leaves alone.
    sync_globals_from_snapshot(snapshot);
    utils::logger()->info("Rule snapshot saved to store");
    return {};
}

}  // namespace kestrow::core::config_store
