#include "kestrow/core/config_store/rule_store_snapshot.hpp"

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

template <class T>
T section_or(const JsonConfigRepository& repository, std::string_view key, T fallback_when_absent,
             std::string_view warning, T fallback_on_error, RuleStoreSnapshot& snapshot) {
    auto outcome = read_section<T>(repository, key);
    if (outcome.value)
        return std::move(*outcome.value);
    if (outcome.absent())
        return fallback_when_absent;
    utils::logger()->warn(fmt::runtime(warning), outcome.error->to_string());
    snapshot.held_back.hold(std::string(key), utils::to_json_value(fallback_on_error));
    return fallback_on_error;
}

}  // namespace

DownstreamRuleStore downstream_rule_store_from_persisted(const PersistedConfig& config) {
    DownstreamRuleStore store;
    store.update_from_mode(config.downstream_mode);
    store.proxy = config.downstream_proxy;
    return store;
}

RuleStoreSnapshot RuleStoreSnapshot::defaults() {
    RuleStoreSnapshot snapshot;
    snapshot.proxy_config = PersistedConfig::defaults();
    snapshot.forward_rules = rules::forward_config::merge_builtin_forward_rules({});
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

RuleStoreSnapshot load_rule_snapshot_from_repo(const JsonConfigRepository& repository) {
    // Held for the whole load, so a write-back cannot undo another writer's save in between.
    const std::lock_guard lock(JsonConfigRepository::write_lock());
    RuleStoreSnapshot snapshot;

    snapshot.proxy_config =
        section_or(repository, "proxyConfig", PersistedConfig::defaults(),
                   "Failed to deserialize proxy config from store: {}. Using default config.",
                   PersistedConfig::defaults(), snapshot);

    bool forward_rules_unreadable = false;
    std::vector<ForwardRuleConfig> stored_rules;
    {
        auto outcome = read_section<std::vector<ForwardRuleConfig>>(repository, "forwardRules");
        if (outcome.value) {
            stored_rules = std::move(*outcome.value);
        } else if (outcome.error) {
            utils::logger()->warn("Failed to deserialize forward rules from store: {}. Using empty list.",
                                  outcome.error->to_string());
            forward_rules_unreadable = true;
        }
    }
    const std::string stored_text = utils::to_json_text(stored_rules);
    snapshot.forward_rules = rules::forward_config::merge_builtin_forward_rules(
        rules::forward_config::normalize_forward_rules_config(std::move(stored_rules)));
    // An unreadable list is held back below, so there is nothing to write for it: writing the
    // rest anyway would change the file, and the next load would read and warn all over again.
    const bool forward_rules_changed =
        !forward_rules_unreadable && stored_text != utils::to_json_text(snapshot.forward_rules);
    if (forward_rules_unreadable) {
        // The stored list stays in the file until someone saves rules of their own.
        snapshot.held_back.hold("forwardRules",
                                utils::to_json_value(rules::forward_config::normalize_forward_rules_config(
                                    snapshot.forward_rules)));
    }

    snapshot.bypass_rules =
        section_or(repository, "bypassRules", BypassRuleStore::default_store(),
                   "Failed to deserialize bypass rules from store: {}. Using config defaults.",
                   BypassRuleStore::default_store(), snapshot);

    {
        auto outcome = read_section<DownstreamRuleStore>(repository, "downstreamRules");
        if (outcome.value) {
            snapshot.downstream_rules = std::move(*outcome.value);
        } else if (outcome.absent()) {
            snapshot.downstream_rules = downstream_rule_store_from_persisted(snapshot.proxy_config);
        } else {
            utils::logger()->warn(
                "Failed to deserialize downstream rules from store: {}. Attempting legacy schema.",
                outcome.error->to_string());
            auto legacy = read_section<DownstreamRuleConfigLegacy>(repository, "downstreamRules");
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
                }
            }
        }
    }

    snapshot.dns_configs = section_or(repository, "dnsConfigs", rules::dns::DnsConfigs{},
                                      "Failed to deserialize DNS configs from store: {}. Using defaults.",
                                      rules::dns::DnsConfigs{}, snapshot);
    snapshot.rate_limits = section_or(repository, "rateLimits", RateLimitStoreConfig{},
                                      "Failed to deserialize rate config from store: {}. Using defaults.",
                                      RateLimitStoreConfig{}, snapshot);
    snapshot.rule_settings = section_or(repository, "ruleSettings", RuleEngineSettings{},
                                        "Failed to deserialize rule settings from store: {}. Using defaults.",
                                        RuleEngineSettings{}, snapshot);

    sync_globals_from_snapshot(snapshot);
    if (forward_rules_changed) {
        if (auto saved = persist_rule_snapshot_to_repo(repository, snapshot); !saved) {
            utils::logger()->warn("Failed to persist builtin forward rules: {}", saved.error().to_string());
        }
    }
    return snapshot;
}

utils::Result<void> persist_rule_snapshot_to_repo(const JsonConfigRepository& repository,
                                                  const RuleStoreSnapshot& snapshot) {
    RuleStoreSnapshot copy = snapshot;
    copy.forward_rules = rules::forward_config::normalize_forward_rules_config(std::move(copy.forward_rules));
    std::vector<std::pair<std::string, utils::Json>> pairs;
    pairs.emplace_back("proxyConfig", utils::to_json_value(copy.proxy_config));
    pairs.emplace_back("forwardRules", utils::to_json_value(copy.forward_rules));
    pairs.emplace_back("bypassRules", utils::to_json_value(copy.bypass_rules));
    pairs.emplace_back("downstreamRules", utils::to_json_value(copy.downstream_rules));
    pairs.emplace_back("dnsConfigs", utils::to_json_value(copy.dns_configs));
    pairs.emplace_back("rateLimits", utils::to_json_value(copy.rate_limits));
    pairs.emplace_back("ruleSettings", utils::to_json_value(copy.rule_settings));
    if (auto saved = repository.save_json_values(copy.held_back.filter(std::move(pairs))); !saved)
        return saved;
    sync_globals_from_snapshot(copy);
    utils::logger()->info("Rule snapshot saved to store");
    return {};
}

}  // namespace kestrow::core::config_store
