#pragma once

#include <memory>
#include <shared_mutex>

#include "kestrow/core/config_store/rule_store_snapshot.hpp"

namespace kestrow::core::config_store {

class ConfigStoreInterface;

// Process-wide copies of the settings the engines read, refreshed by every load and save of
// the data file. Each has its own lock, held only for one copy or one assignment.

void set_global_dns_configs(rules::dns::DnsConfigs configs);
rules::dns::DnsConfigs current_global_dns_configs();
std::shared_mutex& global_dns_configs_lock();
void set_global_rate_limits(const rules::forward_config::RateLimitStoreConfig& limits);
rules::forward_config::RateLimitStoreConfig global_rate_limits();
// Also switches the rule trace (rules::runtime::set_rule_logging_enabled).
void set_global_rule_settings(const rules::forward_config::RuleEngineSettings& settings);
bool rule_logging_enabled();
void sync_globals_from_snapshot(const RuleStoreSnapshot& snapshot);

// The store installed at start-up; a later call keeps the first one.
void set_global_config_store(std::shared_ptr<ConfigStoreInterface> store);
std::shared_ptr<ConfigStoreInterface> global_config_store();

}  // namespace kestrow::core::config_store
