#include <gtest/gtest.h>

#include "kestrow/core/config_store/config_store_globals.hpp"
#include "kestrow/core/runtime_config.hpp"

namespace kestrow::core {
namespace {

TEST(RuntimeConfig, ReadsTheValuesInForceNow) {
    rules::forward_config::RuleEngineSettings settings;
    settings.enable_logging = false;
    config_store::set_global_rule_settings(settings);
    EXPECT_FALSE(rule_logging_enabled());
    settings.enable_logging = true;
    config_store::set_global_rule_settings(settings);
    EXPECT_TRUE(rule_logging_enabled());

    rules::dns::DnsConfigs dns;
    dns.default_environment = "office";
    config_store::set_global_dns_configs(dns);
    EXPECT_EQ(current_global_dns_configs(), dns);
}

}  // namespace
}  // namespace kestrow::core
