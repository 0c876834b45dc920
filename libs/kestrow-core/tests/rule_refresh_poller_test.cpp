#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "kestrow/core/config_store/config_store.hpp"
#include "kestrow/core/proxy_manager.hpp"
#include "kestrow/core/rule_refresh.hpp"
#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"
#include "manager_test_support.hpp"

// The poller runs on a network thread. While the data file has not changed it must not load the rule
// set, nor write it as text and hash it: a rule set of megabytes would stall that thread twice a
// second. A change made to the file outside the program is still applied.
namespace kestrow::core {
namespace {

using testing::IoThreads;
using testing::TempDir;

// The real store, counting what the poller asks of it.
class CountingRuleStore final : public config_store::ConfigStoreInterface {
  public:
    explicit CountingRuleStore(std::shared_ptr<config_store::ConfigStore> store) : store_(std::move(store)) {}

    boost::asio::awaitable<utils::Result<config_store::PersistedConfig>> load_config() override {
        co_return co_await store_->load_config();
    }
    boost::asio::awaitable<utils::Result<void>> save_config(
        const config_store::PersistedConfig& config) override {
        co_return co_await store_->save_config(config);
    }
    boost::asio::awaitable<utils::Result<config_store::RuleStoreSnapshot>> load_rule_store() override {
        {
            const std::lock_guard guard(lock_);
            ++loads_;
            polls_since_load_ = 0;
        }
        changed_.notify_all();
        co_return co_await store_->load_rule_store();
    }
    boost::asio::awaitable<utils::Result<void>> save_rule_store(
        const config_store::RuleStoreSnapshot& snapshot) override {
        co_return co_await store_->save_rule_store(snapshot);
    }
    std::optional<std::uint64_t> rule_store_version() const override {
        auto version = store_->rule_store_version();
        {
            const std::lock_guard guard(lock_);
            ++polls_since_load_;
        }
        changed_.notify_all();
        return version;
    }
    std::filesystem::path store_path() const override { return store_->store_path(); }
    std::filesystem::path base_dir() const override { return store_->base_dir(); }

    // Waits until the poller has polled `polls` times in a row without loading; false when that
    // does not happen within the bound.
    bool wait_for_quiet_polls(int polls) const {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return polls_since_load_ >= polls; });
    }
    // Waits until the poller has loaded more than `loads` times; false when it does not within the bound.
    bool wait_for_load_beyond(int loads) const {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return loads_ > loads; });
    }
    int loads() const {
        const std::lock_guard guard(lock_);
        return loads_;
    }

  private:
    std::shared_ptr<config_store::ConfigStore> store_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    int loads_ = 0;
    mutable int polls_since_load_ = 0;
};

TEST(RuleRefreshPoller, LeavesAnUnchangedFileAloneAndAppliesAChangedOne) {
    TempDir home;
    const auto data_file = home.path() / ".kestrow" / "kestrow.dat";
    auto real = config_store::ConfigStore::create(data_file, data_file.parent_path()).value();
    auto snapshot = real->load_rule_store_blocking();
    rules::forward_config::ForwardRuleConfig big;
    big.id = "big";
    big.enabled = true;
    big.description = std::string(1u << 20, 'd');
    snapshot.forward_rules.push_back(big);
    ASSERT_TRUE(real->save_rule_store_blocking(snapshot).has_value());

    const auto store = std::make_shared<CountingRuleStore>(real);
    const auto engine = std::make_shared<rules::forward_engine::ForwardRuleEngine>(
        rules::forward_engine::ForwardRuleEngine::with_rules(real->load_rule_store_blocking().forward_rules));
    const auto hash = std::make_shared<AsyncLocked<std::uint64_t>>(0);
    IoThreads io;
    boost::asio::co_spawn(io.io(), run_rule_refresh_poller(store, engine, hash, std::chrono::milliseconds(1)),
                          boost::asio::detached);

    ASSERT_TRUE(store->wait_for_quiet_polls(50)) << "loads: " << store->loads();
    const int loads_while_unchanged = store->loads();

    // Edited by hand and saved whole (a poll reading a half-written file would read it as empty): the
    // next polls load it and the engine holds the edited rule.
    nlohmann::ordered_json document;
    {
        std::ifstream in(data_file);
        document = nlohmann::ordered_json::parse(in);
    }
    document["forwardRules"].push_back({{"id", "hand-edited"}, {"description", ""}, {"enabled", true}});
    {
        const auto edited = data_file.parent_path() / "edited.dat";
        std::ofstream(edited, std::ios::trunc) << document.dump(2);
        std::filesystem::rename(edited, data_file);
    }
    ASSERT_TRUE(store->wait_for_load_beyond(loads_while_unchanged));
    ASSERT_TRUE(store->wait_for_quiet_polls(50)) << "loads: " << store->loads();
    const auto rules = io.run(engine->rules());
    EXPECT_TRUE(
        std::any_of(rules.begin(), rules.end(), [](const auto& rule) { return rule.id == "hand-edited"; }));
    EXPECT_EQ(hash->value, ProxyManager::stable_hash(rules));
}

}  // namespace
}  // namespace kestrow::core
