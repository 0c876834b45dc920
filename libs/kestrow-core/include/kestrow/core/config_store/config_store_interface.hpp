#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "kestrow/core/config_store/persisted_config.hpp"
#include "kestrow/core/config_store/rule_store_snapshot.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::core::config_store {

// The data file as the proxy manager, start-up and the configuration commands see it. Shared
// by handle. The file is small: the asynchronous operations do their file work within the call.
class ConfigStoreInterface {
  public:
    virtual ~ConfigStoreInterface() = default;

    // The stored proxy settings (defaults where the section is missing or unreadable).
    virtual boost::asio::awaitable<utils::Result<PersistedConfig>> load_config() = 0;
    // Replaces the stored proxy settings and writes every section back.
    virtual boost::asio::awaitable<utils::Result<void>> save_config(const PersistedConfig& config) = 0;
    // The whole file, each section with its own fallback; refreshes the process-wide settings.
    virtual boost::asio::awaitable<utils::Result<RuleStoreSnapshot>> load_rule_store() = 0;
    // The DNS section of the file as `load_rule_store` gives it. Asked at every accepted connection:
    // a store that keeps the file in memory overrides it to copy that section alone.
    virtual boost::asio::awaitable<utils::Result<rules::dns::DnsConfigs>> load_dns_configs() {
        auto snapshot = co_await load_rule_store();
        if (!snapshot)
            co_return std::unexpected(std::move(snapshot.error()));
        co_return std::move(snapshot->dns_configs);
    }
    // Writes the snapshot whole; refreshes the process-wide settings.
    virtual boost::asio::awaitable<utils::Result<void>> save_rule_store(
        const RuleStoreSnapshot& snapshot) = 0;
    // A number that changes whenever what load_rule_store gives may have changed (a save, or the
    // file changed on disk), told without reading the store; none when it cannot be told so.
    virtual std::optional<std::uint64_t> rule_store_version() const { return std::nullopt; }
    virtual std::filesystem::path store_path() const = 0;
    // The directory the built-in forward rules answer from (the check pages are under it).
    virtual std::filesystem::path base_dir() const = 0;
};

// Loads the rule store through the installed store and makes its DNS configurations the
// process-wide ones; without a store, or when the load fails (logged), the current
// process-wide value. Never fails.
boost::asio::awaitable<rules::dns::DnsConfigs> global_dns_configs();

}  // namespace kestrow::core::config_store
