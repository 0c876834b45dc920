#include <gtest/gtest.h>

#include "json_case.hpp"
#include "kestrow/rules/bypass/bypass_matcher.hpp"
#include "kestrow/rules/bypass/bypass_rule_store.hpp"
#include "kestrow/rules/proxy/downstream_rule_store.hpp"

namespace kestrow::rules::forward_config {
namespace {

using bypass::BypassMode;
using bypass::DomainPattern;
using Kind = DomainPattern::Kind;
using testing::expect_json_cases;
using testing::JsonCase;

DomainPattern exact_store_pattern(std::string text) {
    return {Kind::Exact, std::move(text)};
}

TEST(BypassRuleStore, DefaultStoreHoldsTheSystemGroups) {
    const auto store = BypassRuleStore::default_store();
    EXPECT_EQ(store.mode, BypassListMode::Blacklist);
    EXPECT_TRUE(store.whitelist_groups.empty());
    ASSERT_EQ(store.blacklist_groups.size(), 2u);
    const auto& local = store.blacklist_groups[0];
    EXPECT_EQ(local.id, "system-local");
    EXPECT_EQ(local.name, "Local & LAN");
    EXPECT_TRUE(local.system);
    ASSERT_EQ(local.entries.size(), 22u);
    EXPECT_EQ(local.entries[0].pattern, exact_store_pattern("localhost"));
    EXPECT_EQ(local.entries[2].pattern, exact_store_pattern("::1"));
    EXPECT_EQ(local.entries[3].pattern, (DomainPattern{Kind::Wildcard, "*.local"}));
    EXPECT_EQ(local.entries[5].pattern, (DomainPattern{Kind::Wildcard, "172.16.*.*"}));
    EXPECT_EQ(local.entries[20].pattern, (DomainPattern{Kind::Wildcard, "172.31.*.*"}));
    EXPECT_EQ(local.entries[21].pattern, (DomainPattern{Kind::Wildcard, "192.168.*.*"}));
    const auto& services = store.blacklist_groups[1];
    EXPECT_EQ(services.id, "system-services");
    EXPECT_EQ(services.name, "System Services");
    ASSERT_EQ(services.entries.size(), 12u);
    int exact_count = 0;
    for (const auto& entry : services.entries) {
        exact_count += entry.pattern.kind == Kind::Exact ? 1 : 0;
        EXPECT_TRUE(entry.enabled);
    }
    EXPECT_EQ(exact_count, 3);

    // The default list tunnels local and private hosts untouched.
    const bypass::BypassMatcher matcher(store.active_mode());
    EXPECT_TRUE(matcher.should_bypass("LOCALHOST:8080"));
    EXPECT_TRUE(matcher.should_bypass("[::1]:3000"));
    EXPECT_TRUE(matcher.should_bypass("172.20.1.1"));
    EXPECT_TRUE(matcher.should_bypass("printer.local"));
    EXPECT_FALSE(matcher.should_bypass("local"));
    EXPECT_FALSE(matcher.should_bypass("172.32.1.1"));
    EXPECT_FALSE(matcher.should_bypass("example.com"));
}

TEST(BypassRuleStore, ActiveModeSkipsDisabledGroupsAndEntries) {
    BypassRuleStore store;
    store.mode = BypassListMode::Whitelist;
    store.whitelist_groups = {
        BypassRuleGroup{"g1",
                        "one",
                        true,
                        false,
                        {{exact_store_pattern("a.com"), true}, {exact_store_pattern("b.com"), false}}},
        BypassRuleGroup{"g2", "two", false, false, {{exact_store_pattern("c.com"), true}}},
        BypassRuleGroup{"g3", "three", true, true, {{exact_store_pattern("a.com"), true}}},
    };
    store.blacklist_groups = {BypassRuleGroup{"x", "x", true, false, {{exact_store_pattern("z.com"), true}}}};
    EXPECT_EQ(
        store.active_mode(),
        (BypassMode{BypassMode::Whitelist{{exact_store_pattern("a.com"), exact_store_pattern("a.com")}}}));
    store.mode = BypassListMode::Blacklist;
    EXPECT_EQ(store.active_mode(), (BypassMode{BypassMode::Blacklist{{exact_store_pattern("z.com")}}}));
    store.mode = BypassListMode::Disabled;
    EXPECT_EQ(store.active_mode(), BypassMode{});
    store.mode = BypassListMode::Whitelist;
    store.whitelist_groups = {
        BypassRuleGroup{"g2", "two", false, false, {{exact_store_pattern("c.com"), true}}}};
    EXPECT_EQ(store.active_mode(), (BypassMode{BypassMode::Whitelist{}}));
}

TEST(BypassRuleStore, UpdateFromModeReplacesOnlyTheActiveSide) {
    auto store = BypassRuleStore::default_store();
    const auto defaults = store;
    store.update_from_mode(BypassMode{});
    EXPECT_EQ(store.mode, BypassListMode::Disabled);
    EXPECT_EQ(store.blacklist_groups, defaults.blacklist_groups);

    const BypassMode black{
        BypassMode::Blacklist{{exact_store_pattern("a.com"), exact_store_pattern("b.com")}}};
    store.update_from_mode(black);
    EXPECT_EQ(store.mode, BypassListMode::Blacklist);
    ASSERT_EQ(store.blacklist_groups.size(), 1u);
    EXPECT_EQ(store.blacklist_groups[0].id, "custom");
    EXPECT_EQ(store.blacklist_groups[0].name, "Custom");
    EXPECT_FALSE(store.blacklist_groups[0].system);
    EXPECT_EQ(store.active_mode(), black);
    EXPECT_TRUE(store.whitelist_groups.empty());
}

TEST(BypassRuleStoreJson, ReadsAndWrites) {
    constexpr JsonCase cases[] = {
        {"empty object", "{}", R"({"mode":"Disabled","whitelistGroups":[],"blacklistGroups":[]})"},
        {"mode as one-key object", R"({"mode":{"Whitelist":null}})",
         R"({"mode":"Whitelist","whitelistGroups":[],"blacklistGroups":[]})"},
        {"unknown mode", R"({"mode":"whitelist"})",
         "unknown variant `whitelist`, expected one of `Disabled`, `Whitelist`, `Blacklist`"},
        {"group defaults",
         R"({"blacklistGroups":[{"id":"g","name":"G","entries":[{"pattern":{"Exact":"a.com"}}]}]})",
         R"({"mode":"Disabled","whitelistGroups":[],"blacklistGroups":[{"id":"g","name":"G","enabled":true,"system":false,"entries":[{"pattern":{"Exact":"a.com"},"enabled":true}]}]})"},
        {"entry as array of one",
         R"({"blacklistGroups":[{"id":"g","name":"G","entries":[[{"Wildcard":"*.a"}]]}]})",
         R"({"mode":"Disabled","whitelistGroups":[],"blacklistGroups":[{"id":"g","name":"G","enabled":true,"system":false,"entries":[{"pattern":{"Wildcard":"*.a"},"enabled":true}]}]})"},
        {"group array with only an id", R"({"blacklistGroups":[["g"]]})",
         "invalid length 1, expected struct BypassRuleGroup with 5 elements"},
        {"entry without pattern",
         R"({"blacklistGroups":[{"id":"g","name":"G","entries":[{"enabled":false}]}]})",
         "missing field `pattern`"},
        {"group without name", R"({"whitelistGroups":[{"id":"g"}]})", "missing field `name`"},
        {"entry array too long",
         R"({"blacklistGroups":[{"id":"g","name":"G","entries":[[{"Exact":"a"},true,1]]}]})",
         "invalid length 3, expected fewer elements in array"},
    };
    expect_json_cases<BypassRuleStore>(cases);
}

TEST(DownstreamRuleStore, ActiveModeAndUpdateAreInverse) {
    DownstreamRuleStore store;
    store.mode = BypassListMode::Whitelist;
    store.whitelist = {exact_store_pattern("w.com")};
    store.blacklist = {exact_store_pattern("b.com")};
    EXPECT_EQ(store.active_mode(), (BypassMode{BypassMode::Whitelist{{exact_store_pattern("w.com")}}}));

    auto switched = store;
    switched.update_from_mode(BypassMode{BypassMode::Blacklist{}});
    EXPECT_EQ(switched.mode, BypassListMode::Blacklist);
    EXPECT_TRUE(switched.blacklist.empty());
    EXPECT_EQ(switched.whitelist, store.whitelist);

    auto disabled = store;
    disabled.update_from_mode(BypassMode{});
    EXPECT_EQ(disabled.mode, BypassListMode::Disabled);
    EXPECT_EQ(disabled.whitelist, store.whitelist);
    EXPECT_EQ(disabled.blacklist, store.blacklist);
    disabled.update_from_mode(store.active_mode());
    EXPECT_EQ(disabled, store);

    auto same = store;
    same.update_from_mode(store.active_mode());
    EXPECT_EQ(same, store);

    auto with_proxy = DownstreamRuleStore{};
    with_proxy.proxy = proxy::DownstreamConfig{};
    EXPECT_NE(with_proxy, DownstreamRuleStore{});
}

TEST(DownstreamRuleStoreJson, ReadsAndWrites) {
    constexpr JsonCase cases[] = {
        {"empty object is the default", "{}",
         R"({"mode":"Disabled","whitelist":[],"blacklist":[],"proxy":null})"},
        {"mode only", R"({"mode":"Whitelist"})",
         R"({"mode":"Whitelist","whitelist":[],"blacklist":[],"proxy":null})"},
        {"array with mode only", R"(["Blacklist"])",
         R"({"mode":"Blacklist","whitelist":[],"blacklist":[],"proxy":null})"},
        {"array of five", R"(["Blacklist",[],[],null,1])",
         "invalid length 5, expected fewer elements in array"},
        {"a string", R"("Disabled")",
         R"(invalid type: string "Disabled", expected struct DownstreamRuleStore)"},
        {"proxy without tls_insecure", R"({"proxy":{"proxy_type":"Http","host":"h","port":1}})",
         "missing field `tls_insecure`"},
        {"full",
         R"({"mode":"Blacklist","whitelist":[{"Exact":"a"}],"blacklist":[{"Wildcard":"*.b"}],"proxy":{"proxy_type":"Socks5","host":"p","port":1080,"tls_insecure":false}})",
         R"({"mode":"Blacklist","whitelist":[{"Exact":"a"}],"blacklist":[{"Wildcard":"*.b"}],"proxy":{"proxy_type":"Socks5","host":"p","port":1080,"auth":null,"tls_insecure":false,"force_downstream_dns":false,"enabled":false}})"},
    };
    expect_json_cases<DownstreamRuleStore>(cases);
    EXPECT_EQ(utils::read_json_text<DownstreamRuleStore>(R"({"mode":"Whitelist"})")->active_mode(),
              (BypassMode{BypassMode::Whitelist{}}));
}

}  // namespace
}  // namespace kestrow::rules::forward_config
