#include "kestrow/core/config_store/config_store_globals.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "kestrow/core/config_store/config_store.hpp"
#include "kestrow/core/config_store/config_store_interface.hpp"
#include "run_task.hpp"

namespace kestrow::core::config_store {
namespace {

using utils::Json;

// A store whose rule-store load either fails or answers with given DNS configurations. It
// stays installed process-wide after the test, so by default it fails: the process-wide value
// then serves, exactly as without a store.
class FakeStore final : public ConfigStoreInterface {
  public:
    boost::asio::awaitable<utils::Result<PersistedConfig>> load_config() override {
        co_return PersistedConfig::defaults();
    }
    boost::asio::awaitable<utils::Result<void>> save_config(const PersistedConfig&) override {
        co_return utils::Result<void>{};
    }
    boost::asio::awaitable<utils::Result<RuleStoreSnapshot>> load_rule_store() override {
        ++loads;
        if (!answer)
            co_return std::unexpected(utils::HttpError::ConfigLoadFailed("fake store is closed"));
        RuleStoreSnapshot snapshot;
        snapshot.dns_configs = *answer;
        co_return snapshot;
    }
    boost::asio::awaitable<utils::Result<void>> save_rule_store(const RuleStoreSnapshot&) override {
        co_return utils::Result<void>{};
    }
    std::filesystem::path store_path() const override { return "fake.dat"; }
    std::filesystem::path base_dir() const override { return "fake-base"; }

    std::optional<rules::dns::DnsConfigs> answer;
    std::atomic<int> loads{0};
};

rules::dns::DnsConfigs configs_named(const std::string& environment) {
    rules::dns::DnsConfigs configs;
    configs.default_environment = environment;
    return configs;
}

TEST(ConfigStoreGlobals, InstalledStoreFeedsTheDnsConfigsAndTheFirstStoreStays) {
    const auto before = current_global_dns_configs();
    auto first = std::make_shared<FakeStore>();
    auto second = std::make_shared<FakeStore>();
    second->answer = configs_named("second");
    set_global_config_store(first);
    set_global_config_store(second);
    EXPECT_EQ(global_config_store(), first);

    boost::asio::io_context io;
    // A failing load falls back to the process-wide value.
    EXPECT_EQ(testing::run_task(io, global_dns_configs()), before);
    EXPECT_EQ(first->loads, 1);
    EXPECT_EQ(second->loads, 0);

    // A successful load becomes the process-wide value.
    first->answer = configs_named("from-store");
    EXPECT_EQ(testing::run_task(io, global_dns_configs()), configs_named("from-store"));
    EXPECT_EQ(current_global_dns_configs(), configs_named("from-store"));

    first->answer.reset();
    set_global_dns_configs(before);
    EXPECT_EQ(current_global_dns_configs(), before);
}

class DataFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrow-globals-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        path_ = dir_ / "kestrow.dat";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    Json document() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return Json::parse(text.str());
    }

    std::filesystem::path dir_;
    std::filesystem::path path_;
};

// Files written before the downstream section existed keep their downstream settings in the
// proxy settings; they become the downstream store, and are never written back there.
TEST_F(DataFileTest, MissingDownstreamSectionComesFromTheLegacyProxyFields) {
    std::ofstream(path_, std::ios::binary) << R"({"proxyConfig": {
        "proxy_port": 8800, "proxy_enabled": false, "enable_mitm": true, "max_sessions": 10,
        "dns_config": {"custom_servers": [], "hosts": {}, "enable_dot": false, "cache_ttl": 60},
        "downstream_mode": {"Whitelist": [{"Wildcard": "*.corp.test"}]},
        "downstream_proxy": {"proxy_type": "Http", "host": "10.0.0.9", "port": 3128, "auth": null,
                             "tls_insecure": false, "force_downstream_dns": false, "enabled": true}}})";
    auto store = ConfigStore::create(path_, path_.parent_path());
    ASSERT_TRUE(store.has_value());
    const auto snapshot = (*store)->load_rule_store_blocking();
    EXPECT_EQ(snapshot.downstream_rules.mode, rules::forward_config::BypassListMode::Whitelist);
    ASSERT_EQ(snapshot.downstream_rules.whitelist.size(), 1u);
    ASSERT_TRUE(snapshot.downstream_rules.proxy.has_value());
    EXPECT_EQ(snapshot.downstream_rules.proxy->port, 3128);

    // The first load stored the built-in forward rules, and with them every section.
    const auto stored = document();
    EXPECT_FALSE(stored["proxyConfig"].contains("downstream_mode"));
    EXPECT_FALSE(stored["proxyConfig"].contains("downstream_proxy"));
    EXPECT_EQ(stored["downstreamRules"]["proxy"]["port"], 3128);
    EXPECT_EQ((*store)->load_rule_store_blocking().downstream_rules, snapshot.downstream_rules);
}

TEST(RuleStoreSnapshotTest, ApplyProxyConfigRebuildsOnlyAnEmptyDownstreamStore) {
    PersistedConfig config = PersistedConfig::defaults();
    config.proxy_port = 9100;
    config.downstream_proxy = rules::proxy::DownstreamConfig{};
    config.downstream_proxy->port = 3128;

    RuleStoreSnapshot empty_store;
    empty_store.apply_proxy_config(config);
    EXPECT_EQ(empty_store.proxy_config.proxy_port, 9100);
    ASSERT_TRUE(empty_store.downstream_rules.proxy.has_value());
    EXPECT_EQ(empty_store.downstream_rules.proxy->port, 3128);

    RuleStoreSnapshot kept;
    kept.downstream_rules.mode = rules::forward_config::BypassListMode::Blacklist;
    const auto before = kept.downstream_rules;
    kept.apply_proxy_config(config);
    EXPECT_EQ(kept.downstream_rules, before);
    EXPECT_EQ(kept.proxy_config, config);
}

TEST(RuleStoreSnapshotTest, DefaultsOfAFreshInstall) {
    const auto snapshot = RuleStoreSnapshot::defaults("/srv/kestrow-base");
    EXPECT_EQ(snapshot.proxy_config.proxy_port, 8800);
    EXPECT_TRUE(snapshot.proxy_config.enable_mitm);
    EXPECT_EQ(snapshot.proxy_config.body_size_limit, 10485760u);
    EXPECT_FALSE(snapshot.forward_rules.empty());
    EXPECT_FALSE(snapshot.rate_limits.request_speed.has_value());
    EXPECT_FALSE(snapshot.rate_limits.response_speed.has_value());
    EXPECT_TRUE(snapshot.rule_settings.enable_logging);
    EXPECT_TRUE(snapshot.held_back.empty());
}

}  // namespace
}  // namespace kestrow::core::config_store
