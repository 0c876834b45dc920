#include "kestrow/core/config_store/config_store_globals.hpp"

#include <mutex>

#include "kestrow/core/config_store/config_store_interface.hpp"
#include "kestrow/rules/runtime/rule_logging.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::core::config_store {
namespace {

template <class T>
struct Guarded {
    std::shared_mutex lock;
    T value{};
};

Guarded<rules::dns::DnsConfigs>& dns_configs() {
    static Guarded<rules::dns::DnsConfigs> value;
    return value;
}

Guarded<rules::forward_config::RateLimitStoreConfig>& rate_limits() {
    static Guarded<rules::forward_config::RateLimitStoreConfig> value;
    return value;
}

Guarded<rules::forward_config::RuleEngineSettings>& rule_settings() {
    static Guarded<rules::forward_config::RuleEngineSettings> value;
    return value;
}

struct StoreSlot {
    std::mutex lock;
    std::shared_ptr<ConfigStoreInterface> store;
};

StoreSlot& store_slot() {
    static StoreSlot slot;
    return slot;
}

}  // namespace

void set_global_dns_configs(rules::dns::DnsConfigs configs) {
    auto& guarded = dns_configs();
    const std::unique_lock lock(guarded.lock);
    guarded.value = std::move(configs);
}

rules::dns::DnsConfigs current_global_dns_configs() {
    auto& guarded = dns_configs();
    const std::shared_lock lock(guarded.lock);
    return guarded.value;
}

std::shared_mutex& global_dns_configs_lock() {
    return dns_configs().lock;
}

void set_global_rate_limits(const rules::forward_config::RateLimitStoreConfig& limits) {
    auto& guarded = rate_limits();
    const std::unique_lock lock(guarded.lock);
    guarded.value = limits;
}

rules::forward_config::RateLimitStoreConfig global_rate_limits() {
    auto& guarded = rate_limits();
    const std::shared_lock lock(guarded.lock);
    return guarded.value;
}

void set_global_rule_settings(const rules::forward_config::RuleEngineSettings& settings) {
    auto& guarded = rule_settings();
    const std::unique_lock lock(guarded.lock);
    guarded.value = settings;
    rules::runtime::set_rule_logging_enabled(settings.enable_logging);
}

bool rule_logging_enabled() {
    auto& guarded = rule_settings();
    const std::shared_lock lock(guarded.lock);
    return guarded.value.enable_logging;
}

void sync_globals_from_snapshot(const RuleStoreSnapshot& snapshot) {
    set_global_dns_configs(snapshot.dns_configs);
    set_global_rate_limits(snapshot.rate_limits);
    set_global_rule_settings(snapshot.rule_settings);
}

void set_global_config_store(std::shared_ptr<ConfigStoreInterface> store) {
    auto& slot = store_slot();
    const std::lock_guard lock(slot.lock);
    if (slot.store) {
        utils::logger()->debug("Global config store already set");
        return;
    }
    slot.store = std::move(store);
}

std::shared_ptr<ConfigStoreInterface> global_config_store() {
    auto& slot = store_slot();
    const std::lock_guard lock(slot.lock);
    return slot.store;
}

boost::asio::awaitable<rules::dns::DnsConfigs> global_dns_configs() {
    if (auto store = global_config_store()) {
        auto configs = co_await store->load_dns_configs();
        if (configs) {
            set_global_dns_configs(*configs);
            co_return std::move(*configs);
        }
        utils::logger()->warn("Failed to load DNS configs from store: {}", configs.error().to_string());
    }
    co_return current_global_dns_configs();
}

}  // namespace kestrow::core::config_store
