#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "kestrow/core/config_store/config_store_interface.hpp"
#include "kestrow/core/config_store/json_config_repository.hpp"

namespace kestrow::core::config_store {

// The one implementation of the store interface: every operation reads (and a save rewrites)
// the data file; nothing is cached. Each operation holds the data-file lock for its whole
// read-change-write.
class ConfigStore final : public ConfigStoreInterface {
  public:
    // Creates the directory and an empty document when the file is missing.
    static utils::Result<std::shared_ptr<ConfigStore>> create(std::filesystem::path path);

    boost::asio::awaitable<utils::Result<PersistedConfig>> load_config() override;
    boost::asio::awaitable<utils::Result<void>> save_config(const PersistedConfig& config) override;
    boost::asio::awaitable<utils::Result<RuleStoreSnapshot>> load_rule_store() override;
    boost::asio::awaitable<utils::Result<void>> save_rule_store(const RuleStoreSnapshot& snapshot) override;
    std::filesystem::path store_path() const override { return path_; }

    // The same operations for callers that may block (start-up, tests).
    RuleStoreSnapshot load_rule_store_blocking() const;
    utils::Result<void> save_rule_store_blocking(const RuleStoreSnapshot& snapshot) const;
    utils::Result<void> save_config_blocking(const PersistedConfig& config) const;

    explicit ConfigStore(JsonConfigRepository repository)
        : repository_(std::move(repository)), path_(repository_.path()) {}

  private:
    JsonConfigRepository repository_;
    std::filesystem::path path_;
};

}  // namespace kestrow::core::config_store
