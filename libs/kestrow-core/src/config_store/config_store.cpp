#include "kestrow/core/config_store/config_store.hpp"

#include <fmt/format.h>

#include <mutex>

namespace kestrow::core::config_store {

utils::Result<std::shared_ptr<ConfigStore>> ConfigStore::create(std::filesystem::path path) {
    auto repository = JsonConfigRepository::prepare(std::move(path));
    if (!repository)
        return std::unexpected(repository.error());
    return std::make_shared<ConfigStore>(std::move(*repository));
}

RuleStoreSnapshot ConfigStore::load_rule_store_blocking() const {
    return load_rule_snapshot_from_repo(repository_);
}

utils::Result<void> ConfigStore::save_rule_store_blocking(const RuleStoreSnapshot& snapshot) const {
    return persist_rule_snapshot_to_repo(repository_, snapshot);
}

utils::Result<void> ConfigStore::save_config_blocking(const PersistedConfig& config) const {
    // Load, apply and save under one lock: a concurrent save of another section is kept.
    const std::lock_guard lock(JsonConfigRepository::write_lock());
    auto snapshot = load_rule_snapshot_from_repo(repository_);
    snapshot.apply_proxy_config(config);
    return persist_rule_snapshot_to_repo(repository_, snapshot);
}

// The file is small and the work short: it runs within the call, as the interface promises,
// rather than on another thread.
boost::asio::awaitable<utils::Result<PersistedConfig>> ConfigStore::load_config() {
    co_return load_rule_store_blocking().proxy_config;
}

boost::asio::awaitable<utils::Result<void>> ConfigStore::save_config(const PersistedConfig& config) {
    co_return save_config_blocking(config);
}

boost::asio::awaitable<utils::Result<RuleStoreSnapshot>> ConfigStore::load_rule_store() {
    co_return load_rule_store_blocking();
}

boost::asio::awaitable<utils::Result<void>> ConfigStore::save_rule_store(const RuleStoreSnapshot& snapshot) {
    co_return save_rule_store_blocking(snapshot);
}

}  // namespace kestrow::core::config_store
