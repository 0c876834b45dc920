#include "kestrow/core/config_store/config_store.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#include "kestrow/core/config_store/config_store_globals.hpp"
#include "kestrow/core/config_store/rule_store_snapshot.hpp"
#include "kestrow/rules/forward_config/builtin_rules.hpp"
#include "kestrow/rules/runtime/rule_logging.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::core::config_store {
namespace {

using utils::Json;

std::string read_store_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Json read_json_file(const std::filesystem::path& path) {
    return Json::parse(read_store_file(path));
}

std::vector<std::string> keys_of(const Json& document) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items())
        keys.push_back(key);
    return keys;
}

class ConfigStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrow-store-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        path_ = dir_ / ".kestrow" / "kestrow.dat";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::shared_ptr<ConfigStore> open() {
        auto store = ConfigStore::create(path_, path_.parent_path());
        EXPECT_TRUE(store.has_value());
        return *store;
    }

    void write_file(const std::string& text) {
        std::filesystem::create_directories(path_.parent_path());
        std::ofstream(path_, std::ios::binary) << text;
    }

    std::filesystem::path dir_;
    std::filesystem::path path_;
};

// Counts the lines logged through the shared logger that contain a given text.
class ConfigStoreLogCapture {
  public:
    ConfigStoreLogCapture() {
        auto logger = std::make_shared<spdlog::logger>(
            "kestrow", std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
        logger->set_pattern("%l|%v");
        utils::set_logger(std::move(logger));
    }
    ConfigStoreLogCapture(const ConfigStoreLogCapture&) = delete;
    ConfigStoreLogCapture& operator=(const ConfigStoreLogCapture&) = delete;
    ~ConfigStoreLogCapture() { utils::set_logger(nullptr); }

    std::size_t count(std::string_view text) const {
        const std::string all = out_.str();
        std::size_t found = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
            ++found;
        return found;
    }

  private:
    std::ostringstream out_;
};

const std::vector<std::string> kSections = {"proxyConfig", "forwardRules", "bypassRules", "downstreamRules",
                                            "dnsConfigs",  "rateLimits",   "ruleSettings"};

TEST_F(ConfigStoreTest, BuiltinRuleAnswersFromTheBaseDirectoryItWasGiven) {
    auto store = ConfigStore::create(path_, "/srv/kestrow-base");
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ((*store)->base_dir(), "/srv/kestrow-base");
    const auto snapshot = (*store)->load_rule_store_blocking();
    ASSERT_FALSE(snapshot.forward_rules.empty());
    const auto& forward = std::get<rules::forward_config::RuleActionConfig::Forward>(
        snapshot.forward_rules.front().actions.front().kind);
    ASSERT_TRUE(forward.file_path.has_value());
    EXPECT_EQ(forward.file_path->value, "/srv/kestrow-base/zoruzuze");
}

TEST_F(ConfigStoreTest, FreshFileGivesDefaultsAndIsFilledOnFirstLoad) {
    auto store = open();
    EXPECT_EQ(read_store_file(path_), "{}");
    const auto snapshot = store->load_rule_store_blocking();
    EXPECT_EQ(snapshot.proxy_config, PersistedConfig::defaults());
    EXPECT_EQ(snapshot.forward_rules,
              rules::forward_config::merge_builtin_forward_rules({}, path_.parent_path()));
    EXPECT_TRUE(snapshot.held_back.empty());
    EXPECT_EQ(keys_of(read_json_file(path_)), kSections);
    const auto text = read_store_file(path_);
    EXPECT_NE(text.find("\n  \"proxyConfig\": {\n    \"proxy_host\": \"0.0.0.0\""), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    // A second load finds the merged rules stored and writes nothing.
    const auto before = std::filesystem::last_write_time(path_);
    const auto again = store->load_rule_store_blocking();
    EXPECT_EQ(again.forward_rules, snapshot.forward_rules);
    EXPECT_EQ(std::filesystem::last_write_time(path_), before);
}

// A load that would write the built-in rules back leaves the file to a writer outside Kestrow that
// is in the middle of writing it: an editor that has emptied the file to write it anew, or one that
// has finished after the load read the file. Writing over either would lose what it wrote.
TEST_F(ConfigStoreTest, ALoadWritesNothingOverAFileBeingWrittenByAnother) {
    auto store = open();
    write_file("");
    const auto blank = store->load_rule_store_blocking();
    EXPECT_EQ(blank.forward_rules,
              rules::forward_config::merge_builtin_forward_rules({}, path_.parent_path()));
    EXPECT_EQ(read_store_file(path_), "");

    // The load read an empty document; the file holds the user's rules by the time it writes back.
    const std::string users = R"({"userKey": 1})";
    write_file(users);
    const JsonConfigRepository repository(path_);
    const auto read_before = utils::Result<Json>(Json::object());
    const auto late = load_rule_snapshot_from_document(read_before, repository, path_.parent_path());
    EXPECT_FALSE(late.forward_rules.empty());
    EXPECT_EQ(read_store_file(path_), users);

    // Read and written back while nobody else writes: the built-in rules are stored as before.
    static_cast<void>(store->load_rule_store_blocking());
    auto expected = kSections;
    expected.insert(expected.begin(), "userKey");
    EXPECT_EQ(keys_of(read_json_file(path_)), expected);
}

TEST_F(ConfigStoreTest, RoundTripKeepsUnknownKeysInPlace) {
    write_file(
        R"({"appTheme": "dark", "proxyConfig": {"proxy_port": 1, "proxy_enabled": false, "enable_mitm": true,
                  "dns_config": {"custom_servers": [], "hosts": {}, "enable_dot": false, "cache_ttl": 60},
                  "max_sessions": 5}, "zExtra": [1, 2]})");
    auto store = open();
    auto snapshot = store->load_rule_store_blocking();
    EXPECT_EQ(snapshot.proxy_config.proxy_port, 1);
    EXPECT_EQ(snapshot.proxy_config.proxy_host, "0.0.0.0");
    EXPECT_EQ(snapshot.proxy_config.request_body_threshold_bytes, 0u);
    snapshot.rate_limits.request_speed = rules::forward_config::SpeedLimitConfig{.max = 64};
    snapshot.rule_settings.enable_logging = false;
    snapshot.proxy_config.proxy_port = 9900;
    ASSERT_TRUE(store->save_rule_store_blocking(snapshot).has_value());
    EXPECT_FALSE(rule_logging_enabled());
    EXPECT_FALSE(rules::runtime::rule_logging_enabled());
    EXPECT_EQ(global_rate_limits().request_speed->max, 64u);

    const auto document = read_json_file(path_);
    EXPECT_EQ(keys_of(document),
              (std::vector<std::string>{"appTheme", "proxyConfig", "zExtra", "forwardRules", "bypassRules",
                                        "downstreamRules", "dnsConfigs", "rateLimits", "ruleSettings"}));
    EXPECT_EQ(document["zExtra"], Json::parse("[1,2]"));
    EXPECT_FALSE(document["proxyConfig"].contains("downstream_mode"));
    EXPECT_EQ(document["proxyConfig"].size(), 10u);

    const auto loaded = store->load_rule_store_blocking();
    EXPECT_EQ(loaded.proxy_config.proxy_port, 9900);
    EXPECT_EQ(loaded.rate_limits, snapshot.rate_limits);
    EXPECT_EQ(loaded.rule_settings, snapshot.rule_settings);
    EXPECT_EQ(loaded.forward_rules, snapshot.forward_rules);

    snapshot.rule_settings.enable_logging = true;
    ASSERT_TRUE(store->save_rule_store_blocking(snapshot).has_value());
    EXPECT_TRUE(rules::runtime::rule_logging_enabled());
}

TEST_F(ConfigStoreTest, CorruptSectionsAreNeverOverwrittenWithFallbacks) {
    const std::string bad_rules = R"({"this is": "not a list of forward rules"})";
    const std::string bad_proxy = R"({"proxy_host": "1.2.3.4"})";
    write_file(R"({"proxyConfig": )" + bad_proxy + R"(, "forwardRules": )" + bad_rules +
               R"(, "rateLimits": {"requestSpeed": {"max": 10}}})");
    auto store = open();
    auto snapshot = store->load_rule_store_blocking();
    // Each damaged section falls back by itself; the readable one is read.
    EXPECT_EQ(snapshot.proxy_config, PersistedConfig::defaults());
    EXPECT_EQ(snapshot.forward_rules,
              rules::forward_config::merge_builtin_forward_rules({}, path_.parent_path()));
    ASSERT_TRUE(snapshot.rate_limits.request_speed.has_value());
    EXPECT_EQ(snapshot.rate_limits.request_speed->max, 10u);
    auto document = read_json_file(path_);
    EXPECT_EQ(document["forwardRules"], Json::parse(bad_rules));
    EXPECT_EQ(document["proxyConfig"], Json::parse(bad_proxy));

    // Saving other sections leaves the damaged ones as they are.
    snapshot.rate_limits.request_speed->max = 20;
    ASSERT_TRUE(store->save_rule_store_blocking(snapshot).has_value());
    document = read_json_file(path_);
    EXPECT_EQ(document["forwardRules"], Json::parse(bad_rules));
    EXPECT_EQ(document["proxyConfig"], Json::parse(bad_proxy));
    EXPECT_EQ(document["rateLimits"]["requestSpeed"]["max"], 20);

    // A value the user sets does replace them.
    auto config = PersistedConfig::defaults();
    config.proxy_port = 7777;
    ASSERT_TRUE(store->save_config_blocking(config).has_value());
    document = read_json_file(path_);
    EXPECT_EQ(document["proxyConfig"]["proxy_port"], 7777);
    EXPECT_EQ(document["forwardRules"], Json::parse(bad_rules));
    snapshot = store->load_rule_store_blocking();
    snapshot.forward_rules.clear();
    ASSERT_TRUE(store->save_rule_store_blocking(snapshot).has_value());
    EXPECT_EQ(read_json_file(path_)["forwardRules"], Json::array());
}

TEST_F(ConfigStoreTest, UnparsableFileIsNeverOverwritten) {
    write_file("{ this is not json");
    auto store = open();
    const auto snapshot = store->load_rule_store_blocking();
    EXPECT_EQ(snapshot.proxy_config, PersistedConfig::defaults());
    EXPECT_FALSE(store->save_rule_store_blocking(snapshot).has_value());
    EXPECT_EQ(read_store_file(path_), "{ this is not json");
}

TEST_F(ConfigStoreTest, UnreadableForwardRuleIsReadOnceAndNeverRewritten) {
    auto store = open();
    static_cast<void>(store->load_rule_store_blocking());  // fills the fresh file
    auto document = read_json_file(path_);
    document["forwardRules"].push_back(Json::parse(R"({"id": 42, "enabled": "sometimes"})"));
    write_file(document.dump(2));
    const auto written = std::filesystem::last_write_time(path_);
    // A file changed within the last moments is always read again; let it settle first.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));

    const ConfigStoreLogCapture log;
    for (int i = 0; i < 6; ++i) {
        const auto snapshot = store->load_rule_store_blocking();
        EXPECT_EQ(snapshot.forward_rules,
                  rules::forward_config::merge_builtin_forward_rules({}, path_.parent_path()));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_EQ(read_store_file(path_), document.dump(2));
    EXPECT_EQ(std::filesystem::last_write_time(path_), written);
    EXPECT_EQ(log.count("Unreadable entry /forwardRules/1 in store kept unchanged"), 1u);

    // A change of the file is read again.
    document["proxyConfig"]["proxy_port"] = 9944;
    write_file(document.dump(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(store->load_rule_store_blocking().proxy_config.proxy_port, 9944);
    EXPECT_EQ(log.count("Unreadable entry /forwardRules/1 in store kept unchanged"), 2u);
}

// One unreadable entry of a section costs only itself: the readable entries around it are in force,
// the snapshot names it, and a save of other changes writes it back exactly as stored.
struct UnreadableEntryCase {
    const char* name;
    const char* section;
    const char* stored;
    const char* pointer;
    bool (*readable_in_force)(const RuleStoreSnapshot&);
};

const UnreadableEntryCase kUnreadableEntryCases[] = {
    {"ForwardRule", "forwardRules",
     R"([{"id": "keep-a", "description": "a", "enabled": true},
         {"id": "broken", "enabled": "notabool"},
         {"id": "keep-b", "description": "b", "enabled": false}])",
     "/forwardRules/2",
     [](const RuleStoreSnapshot& s) {
         return std::count_if(s.forward_rules.begin(), s.forward_rules.end(), [](const auto& rule) {
                    return rule.id == "keep-a" || rule.id == "keep-b";
                }) == 2;
     }},
    {"BypassGroup", "bypassRules",
     R"({"mode": "Blacklist", "whitelistGroups": [],
         "blacklistGroups": [{"id": "g1", "name": "G", "enabled": true, "system": false,
                              "entries": [{"pattern": {"Exact": "a.test"}, "enabled": true}]},
                             {"id": "bad", "name": 5}]})",
     "/bypassRules/blacklistGroups/1",
     [](const RuleStoreSnapshot& s) {
         return s.bypass_rules.mode == rules::forward_config::BypassListMode::Blacklist &&
                s.bypass_rules.blacklist_groups.size() == 1 && s.bypass_rules.blacklist_groups[0].id == "g1";
     }},
    {"DownstreamPattern", "downstreamRules",
     R"({"mode": "Whitelist", "whitelist": [{"Wildcard": "*.a.test"}, 17], "blacklist": [], "proxy": null})",
     "/downstreamRules/whitelist/1",
     [](const RuleStoreSnapshot& s) {
         return s.downstream_rules.mode == rules::forward_config::BypassListMode::Whitelist &&
                s.downstream_rules.whitelist.size() == 1;
     }},
    {"DnsHost", "dnsConfigs",
     R"({"defaultEnvironment": "prod",
         "environments": {"prod": {"hosts": {"a.test": {"ip": "1.2.3.4", "enabled": true}, "b.test": {"ip": 7}}}},
         "globalHosts": {}})",
     "/dnsConfigs/environments/prod/hosts/b.test",
     [](const RuleStoreSnapshot& s) {
         const auto env = s.dns_configs.environments.find("prod");
         return env != s.dns_configs.environments.end() && env->second.hosts.size() == 1 &&
                env->second.hosts.contains("a.test");
     }},
    {"ProxySetting", "proxyConfig",
     R"({"proxy_host": "127.0.0.1", "proxy_port": 9123, "proxy_enabled": false, "enable_mitm": true,
         "request_body_threshold_bytes": 0, "response_body_threshold_bytes": 0,
         "capture_full_body_enabled": false, "body_size_limit": 0,
         "dns_config": {"custom_servers": [], "hosts": {}, "enable_dot": false, "cache_ttl": 60},
         "max_sessions": "lots"})",
     "/proxyConfig/max_sessions",
     [](const RuleStoreSnapshot& s) {
         return s.proxy_config.proxy_port == 9123 && s.proxy_config.proxy_host == "127.0.0.1" &&
                s.proxy_config.max_sessions == PersistedConfig::defaults().max_sessions;
     }},
    {"RateLimit", "rateLimits", R"({"requestSpeed": {"max": 10}, "responseSpeed": "fast"})",
     "/rateLimits/responseSpeed",
     [](const RuleStoreSnapshot& s) {
         return s.rate_limits.request_speed && s.rate_limits.request_speed->max == 10u &&
                !s.rate_limits.response_speed;
     }},
};

class UnreadableEntryTest : public ConfigStoreTest,
                            public ::testing::WithParamInterface<UnreadableEntryCase> {};

TEST_P(UnreadableEntryTest, KeepsReadableEntriesAndWritesTheUnreadableOneBack) {
    const auto& row = GetParam();
    auto store = open();
    static_cast<void>(store->load_rule_store_blocking());  // fills the fresh file
    auto document = read_json_file(path_);
    Json stored = Json::parse(row.stored);
    if (std::string_view(row.section) == "forwardRules") {
        // After the built-in rule, where a real file has it.
        stored.insert(stored.begin(), document["forwardRules"][0]);
    }
    document[row.section] = stored;
    write_file(document.dump(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const Json::json_pointer pointer(row.pointer);
    const Json entry = document[pointer];

    const ConfigStoreLogCapture log;
    auto snapshot = store->load_rule_store_blocking();
    EXPECT_TRUE(row.readable_in_force(snapshot));
    ASSERT_EQ(snapshot.unreadable.size(), 1u);
    EXPECT_EQ(snapshot.unreadable[0].pointer(), row.pointer);
    EXPECT_FALSE(snapshot.unreadable[0].reason.empty());
    EXPECT_EQ(log.count(std::string("Unreadable entry ") + row.pointer), 1u);
    EXPECT_EQ(read_json_file(path_), document);

    // A save of another section, then one with a new forward rule: the entry stays as stored.
    snapshot.rule_settings.enable_logging = !snapshot.rule_settings.enable_logging;
    ASSERT_TRUE(store->save_rule_store_blocking(snapshot).has_value());
    EXPECT_EQ(read_json_file(path_)[pointer], entry);
    snapshot.forward_rules.push_back(
        rules::forward_config::ForwardRuleConfig{.id = "added", .description = "new", .enabled = true});
    ASSERT_TRUE(store->save_rule_store_blocking(snapshot).has_value());
    rules::runtime::set_rule_logging_enabled(true);
    EXPECT_EQ(read_json_file(path_)[pointer], entry);

    const auto reloaded = store->load_rule_store_blocking();
    EXPECT_TRUE(row.readable_in_force(reloaded));
    EXPECT_EQ(reloaded.forward_rules.back().id, "added");
    ASSERT_EQ(reloaded.unreadable.size(), 1u);
    EXPECT_EQ(reloaded.unreadable[0].pointer(), row.pointer);
}

INSTANTIATE_TEST_SUITE_P(Sections, UnreadableEntryTest, ::testing::ValuesIn(kUnreadableEntryCases),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(ConfigStoreTest, LegacyDownstreamSectionAndLegacyProxyFields) {
    write_file(R"({"downstreamRules": {"mode": {"Whitelist": [{"Wildcard": "*.corp.test"}]},
                   "proxy": {"proxy_type": "Http", "host": "10.0.0.9", "port": 3128, "auth": null,
                             "tls_insecure": false, "force_downstream_dns": false, "enabled": true}}})");
    auto store = open();
    const auto snapshot = store->load_rule_store_blocking();
    EXPECT_EQ(snapshot.downstream_rules.mode, rules::forward_config::BypassListMode::Whitelist);
    EXPECT_EQ(snapshot.downstream_rules.whitelist.size(), 1u);
    ASSERT_TRUE(snapshot.downstream_rules.proxy.has_value());
    EXPECT_EQ(snapshot.downstream_rules.proxy->port, 3128);
}

TEST_F(ConfigStoreTest, ConcurrentWritersNeverTearTheFileNorLoseKeys) {
    auto store = open();
    (void)store->load_rule_store_blocking();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                auto config = PersistedConfig::defaults();
                config.proxy_port = static_cast<std::uint16_t>(9000 + t);
                EXPECT_TRUE(store->save_config_blocking(config).has_value());
            }
        });
        threads.emplace_back([&, t] {
            JsonConfigRepository repository(path_);
            for (int i = 0; i < 5; ++i) {
                EXPECT_TRUE(repository.save_json_values({{fmt::format("extra{}", t), Json(i)}}).has_value());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const auto document = read_json_file(path_);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(document[fmt::format("extra{}", t)], 4);
    for (const auto& section : kSections)
        EXPECT_TRUE(document.contains(section)) << section;
    const int port = document["proxyConfig"]["proxy_port"];
    EXPECT_GE(port, 9000);
    EXPECT_LE(port, 9003);
}

TEST_F(ConfigStoreTest, RepeatedLoadsSeeEveryChangeOfTheFile) {
    auto store = open();
    // The first load fills the fresh file; once it has settled, loads are answered from the kept
    // snapshot, unchanged.
    static_cast<void>(store->load_rule_store_blocking());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto settled = store->load_rule_store_blocking();
    EXPECT_EQ(store->load_rule_store_blocking(), settled);
    EXPECT_EQ(store->load_rule_store_blocking(), settled);

    // Another writer replaces a section in place: the very next load reads it.
    auto document = read_json_file(path_);
    document["proxyConfig"]["proxy_port"] = 9911;
    write_file(document.dump(2));
    EXPECT_EQ(store->load_rule_store_blocking().proxy_config.proxy_port, 9911);
    // A same-size rewrite right after it is seen as well.
    document["proxyConfig"]["proxy_port"] = 9922;
    write_file(document.dump(2));
    EXPECT_EQ(store->load_rule_store_blocking().proxy_config.proxy_port, 9922);

    // A save through another store handle is seen too, once settled and straight away.
    auto other = open();
    auto changed = other->load_rule_store_blocking();
    changed.proxy_config.proxy_port = 9933;
    ASSERT_TRUE(other->save_rule_store_blocking(changed).has_value());
    EXPECT_EQ(store->load_rule_store_blocking().proxy_config.proxy_port, 9933);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(store->load_rule_store_blocking().proxy_config.proxy_port, 9933);

    // The sections read alone follow the file the same way, kept snapshot or not.
    const auto sections = [&store] {
        boost::asio::io_context io;
        auto read = boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<std::pair<rules::dns::DnsConfigs, std::uint16_t>> {
                auto dns = co_await store->load_dns_configs();
                auto proxy = co_await store->load_config();
                co_return std::pair{dns.value(), proxy.value().proxy_port};
            },
            boost::asio::use_future);
        io.run();
        return read.get();
    };
    changed.dns_configs.default_environment = "office";
    ASSERT_TRUE(other->save_rule_store_blocking(changed).has_value());
    EXPECT_EQ(sections(), std::pair(changed.dns_configs, std::uint16_t{9933}));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(sections(), std::pair(changed.dns_configs, std::uint16_t{9933}));
    EXPECT_EQ(sections().first, store->load_rule_store_blocking().dns_configs);
}

TEST_F(ConfigStoreTest, ASaveIsKeptAndAWriteRightAfterItIsStillSeen) {
    auto store = open();
    auto snapshot = store->load_rule_store_blocking();
    snapshot.proxy_config.proxy_port = 9001;
    ASSERT_TRUE(store->save_rule_store_blocking(snapshot).has_value());
    // The store can tell its version without reading the file, and loads give what was saved.
    const auto saved = store->rule_store_version();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(store->rule_store_version(), saved);
    EXPECT_EQ(store->load_rule_store_blocking().proxy_config.proxy_port, 9001);
    EXPECT_EQ(store->rule_store_version(), saved);

    // Another writer changes the file in place at once, keeping its size: seen by the next load,
    // even where the file system's clock has not moved on since the save.
    std::string text = read_store_file(path_);
    const auto at = text.find("9001");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 4, "9002");
    {
        std::ofstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
        out << text;
    }
    EXPECT_NE(store->rule_store_version(), saved);
    EXPECT_EQ(store->load_rule_store_blocking().proxy_config.proxy_port, 9002);

    // A save over the changed file keeps the other writer's change it did not touch.
    auto changed = store->load_rule_store_blocking();
    changed.dns_configs.default_environment = "office";
    ASSERT_TRUE(store->save_rule_store_blocking(changed).has_value());
    EXPECT_EQ(read_json_file(path_)["proxyConfig"]["proxy_port"], 9002);
}

TEST_F(ConfigStoreTest, AsynchronousInterface) {
    auto store = open();
    boost::asio::io_context io;
    auto future = boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<std::pair<std::uint16_t, std::string>> {
            auto config = PersistedConfig::defaults();
            config.proxy_port = 8123;
            auto saved = co_await store->save_config(config);
            if (!saved)
                co_return std::pair<std::uint16_t, std::string>{0, saved.error().to_string()};
            auto loaded = co_await store->load_config();
            co_return std::pair<std::uint16_t, std::string>{loaded ? loaded->proxy_port : 0, ""};
        },
        boost::asio::use_future);
    io.run();
    const auto [port, error] = future.get();
    EXPECT_EQ(error, "");
    EXPECT_EQ(port, 8123);
    EXPECT_EQ(store->store_path(), path_);
}

TEST(PersistedConfigTest, ThresholdConversions) {
    struct Case {
        std::uint64_t request, response, limit;
        std::uint64_t want_request, want_response, want_limit;
    };
    const Case cases[] = {
        {0, 0, 0, 10485760, 10485760, 10485760},
        {1000, 0, 0, 1000, 10485760, 1000},
        {0, 0, 500, 500, 500, 500},
    };
    for (const auto& c : cases) {
        PersistedConfig stored;
        stored.request_body_threshold_bytes = c.request;
        stored.response_body_threshold_bytes = c.response;
        stored.body_size_limit = c.limit;
        const auto live = stored.to_proxy_config();
        EXPECT_EQ(live.request_body_threshold_bytes, c.want_request);
        EXPECT_EQ(live.response_body_threshold_bytes, c.want_response);
        EXPECT_EQ(live.body_size_limit, c.want_limit);
        EXPECT_EQ(live.connection_timeout, std::chrono::seconds(30));
    }
    ProxyConfig live;
    live.body_size_limit = 1;
    live.request_body_threshold_bytes = 4096;
    EXPECT_EQ(PersistedConfig::from_proxy_config(live).body_size_limit, 4096u);
}

TEST(PersistedConfigTest, ReadingRequiredAndDefaultedKeys) {
    const std::string dns =
        R"("dns_config": {"custom_servers": [], "hosts": {}, "enable_dot": false, "cache_ttl": 60})";
    auto full = utils::read_json_text<PersistedConfig>(
        R"({"proxy_port": 8800, "proxy_enabled": true, "enable_mitm": true, "max_sessions": 1, )" + dns +
        "}");
    ASSERT_TRUE(full.has_value()) << full.error().message;
    EXPECT_EQ(full->proxy_host, "0.0.0.0");
    EXPECT_EQ(full->downstream_mode, rules::bypass::BypassMode{});
    EXPECT_FALSE(full->downstream_proxy.has_value());
    auto missing = utils::read_json_text<PersistedConfig>(
        R"({"proxy_enabled": true, "enable_mitm": true, "max_sessions": 1, )" + dns + "}");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "missing field `proxy_port`");
}

}  // namespace
}  // namespace kestrow::core::config_store
