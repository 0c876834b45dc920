// Forward rule, rule-store settings and upstream proxy commands of the `forward_rules` module.
#include "command_secrets.hpp"
#include "kestrow/core/config_store/rule_store_snapshot.hpp"
#include "kestrow/rules/forward_config/normalize.hpp"
#include "kestrow/rules/forward_engine/forward_request_info.hpp"
#include "kestrow/utils/log.hpp"
#include "router/command_call.hpp"

namespace kestrow::commands {

// The answer of test_forward_rule: "matched", then "ruleId" (null when none matched).
struct ForwardRuleTestResult {
    bool matched{false};
    std::optional<std::string> rule_id;
};

constexpr auto json_record(std::type_identity<ForwardRuleTestResult>) {
    return utils::JsonRecordDesc{"struct ForwardRuleTestResult",
                                 utils::required_field("matched", &ForwardRuleTestResult::matched),
                                 utils::optional_field("ruleId", &ForwardRuleTestResult::rule_id)};
}

namespace {

namespace asio = boost::asio;
namespace forward_config = rules::forward_config;
using core::config_store::RuleStoreSnapshot;

constexpr std::string_view kConfigStoreMissing = "Config store is not available";

asio::awaitable<CommandAnswer> get_forward_rules_config_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    utils::logger()->debug("get_forward_rules_config command invoked");
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    auto rules = co_await locked->manager->load_forward_rules_config();
    if (!rules) {
        co_return error_answer(fmt::format("Failed to load forward rules config: {}", rules.error()));
    }
    co_return json_answer(*rules);
}

asio::awaitable<CommandAnswer> update_forward_rules_config_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    // Every rule is read before any takes effect: one unreadable rule refuses the whole list.
    auto rules = call.arg<std::vector<forward_config::ForwardRuleConfig>>("rules");
    if (!rules) {
        co_return error_answer(std::move(rules.error()));
    }
    auto normalized = forward_config::normalize_forward_rules_config(std::move(*rules));
    utils::logger()->info("update_forward_rules_config command invoked with {} rules", normalized.size());
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    if (auto updated = co_await locked->manager->update_forward_rules_config(std::move(normalized));
        !updated) {
        co_return error_answer(fmt::format("Failed to update forward rules config: {}", updated.error()));
    }
    co_return null_answer();
}

asio::awaitable<CommandAnswer> upsert_forward_rule_config_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto rule = call.arg<forward_config::ForwardRuleConfig>("rule");
    if (!rule) {
        co_return error_answer(std::move(rule.error()));
    }
    auto normalized = forward_config::normalize_forward_rule_config(std::move(*rule));
    utils::logger()->info("upsert_forward_rule_config command invoked for rule: {}", normalized.id);
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    if (auto saved = co_await locked->manager->save_forward_rule_config(std::move(normalized)); !saved) {
        co_return error_answer(fmt::format("Failed to upsert forward rule config: {}", saved.error()));
    }
    co_return null_answer();
}

asio::awaitable<CommandAnswer> delete_forward_rule_config_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto id = call.arg<std::string>("id");
    if (!id) {
        co_return error_answer(std::move(id.error()));
    }
    utils::logger()->info("delete_forward_rule_config command invoked for rule: {}", *id);
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    if (auto deleted = co_await locked->manager->delete_forward_rule_config(std::move(*id)); !deleted) {
        co_return error_answer(fmt::format("Failed to delete forward rule config: {}", deleted.error()));
    }
    co_return null_answer();
}

asio::awaitable<CommandAnswer> test_forward_rule_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto url = call.arg<std::string>("url");
    if (!url) {
        co_return error_answer(std::move(url.error()));
    }
    utils::logger()->debug("test_forward_rule command invoked for URL: {}", *url);
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    auto request = rules::forward_engine::ForwardRequestInfo::from_url(*url);
    if (!request) {
        co_return error_answer(fmt::format("Failed to parse URL: {}", request.error()));
    }
    auto id = co_await locked->manager->match_forward_rule_id(*request);
    co_return json_answer(ForwardRuleTestResult{id.has_value(), std::move(id)});
}

// Loads the data file through the state's store: the snapshot, or the answer to give instead.
asio::awaitable<std::expected<RuleStoreSnapshot, CommandAnswer>> load_rule_store_of(const ProxyState& state) {
    auto snapshot = co_await state.config_store->load_rule_store();
    if (!snapshot) {
        co_return std::unexpected(
            error_answer(fmt::format("Failed to load rule store: {}", snapshot.error())));
    }
    co_return std::move(*snapshot);
}

// Reads one section of the data file; without a store, the section's default.
template <class Section>
asio::awaitable<CommandAnswer> read_rule_store_section(CommandCall& call,
                                                       Section RuleStoreSnapshot::*section) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    if (!(*state)->config_store) {
        co_return json_answer(Section{});
    }
    auto snapshot = co_await load_rule_store_of(**state);
    if (!snapshot) {
        co_return std::move(snapshot.error());
    }
    co_return json_answer((*snapshot).*section);
}

// Replaces one section of the data file with the argument under `key`.
template <class Section>
asio::awaitable<CommandAnswer> write_rule_store_section(CommandCall& call, std::string_view key,
                                                        Section RuleStoreSnapshot::*section,
                                                        std::string_view persist_failure) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto value = call.arg<Section>(key);
    if (!value) {
        co_return error_answer(std::move(value.error()));
    }
    if (!(*state)->config_store) {
        co_return error_answer(std::string(kConfigStoreMissing));
    }
    // The other writers of the data file hold the manager's lock while they load, change and save
    // it; holding it here too keeps one writer's change from being lost to another's older copy.
    auto guard = co_await (*state)->proxy_manager->mutex.lock();
    auto snapshot = co_await load_rule_store_of(**state);
    if (!snapshot) {
        co_return std::move(snapshot.error());
    }
    (*snapshot).*section = std::move(*value);
    if (auto saved = co_await (*state)->config_store->save_rule_store(*snapshot); !saved) {
        co_return error_answer(fmt::format("{}{}", persist_failure, saved.error()));
    }
    co_return null_answer();
}

// The entries of the data file that could not be read, for the rules dialog's warning.
asio::awaitable<CommandAnswer> get_config_store_warnings_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    if (!(*state)->config_store) {
        co_return json_answer(std::vector<core::config_store::ConfigStoreWarning>{});
    }
    auto snapshot = co_await load_rule_store_of(**state);
    if (!snapshot) {
        co_return std::move(snapshot.error());
    }
    co_return json_answer(core::config_store::config_store_warnings(snapshot->unreadable));
}

asio::awaitable<CommandAnswer> get_rule_settings_command(CommandCall& call) {
    co_return co_await read_rule_store_section(call, &RuleStoreSnapshot::rule_settings);
}

asio::awaitable<CommandAnswer> update_rule_settings_command(CommandCall& call) {
    co_return co_await write_rule_store_section(call, "settings", &RuleStoreSnapshot::rule_settings,
                                                "Failed to persist rule settings: ");
}

asio::awaitable<CommandAnswer> get_rule_rate_limits_command(CommandCall& call) {
    co_return co_await read_rule_store_section(call, &RuleStoreSnapshot::rate_limits);
}

asio::awaitable<CommandAnswer> update_rule_rate_limits_command(CommandCall& call) {
    co_return co_await write_rule_store_section(call, "rateLimits", &RuleStoreSnapshot::rate_limits,
                                                "Failed to persist rate limits: ");
}

asio::awaitable<CommandAnswer> get_rule_dns_configs_command(CommandCall& call) {
    co_return co_await read_rule_store_section(call, &RuleStoreSnapshot::dns_configs);
}

asio::awaitable<CommandAnswer> update_rule_dns_configs_command(CommandCall& call) {
    co_return co_await write_rule_store_section(call, "configs", &RuleStoreSnapshot::dns_configs,
                                                "Failed to persist DNS configs: ");
}

asio::awaitable<CommandAnswer> update_upstream_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto config = call.optional_arg<rules::proxy::DownstreamConfig>("downstreamConfig");
    if (!config) {
        co_return error_answer(std::move(config.error()));
    }
    utils::logger()->info("update_upstream command invoked");
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    auto& manager = *locked->manager;
    restore_masked_downstream_password(*config, (co_await manager.get_config()).downstream_proxy);
    if (auto updated = co_await manager.update_downstream(*config); !updated) {
        co_return error_answer(fmt::format("Failed to update downstream proxy: {}", updated.error()));
    }
    if (!(*state)->config_store) {
        co_return null_answer();
    }
    auto snapshot = co_await (*state)->config_store->load_rule_store();
    if (!snapshot) {
        co_return error_answer(
            fmt::format("Failed to persist downstream proxy configuration: {}", snapshot.error()));
    }
    snapshot->downstream_rules.proxy = std::move(*config);
    if (auto saved = co_await (*state)->config_store->save_rule_store(*snapshot); !saved) {
        co_return error_answer(
            fmt::format("Failed to persist downstream proxy configuration: {}", saved.error()));
    }
    co_return null_answer();
}

asio::awaitable<CommandAnswer> update_dns_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto config = call.arg<core::DnsResolverConfig>("dnsConfig");
    if (!config) {
        co_return error_answer(std::move(config.error()));
    }
    utils::logger()->info("update_dns command invoked");
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    if (auto updated = co_await locked->manager->update_dns(*config); !updated) {
        co_return error_answer(fmt::format("Failed to update DNS config: {}", updated.error()));
    }
    if (!(*state)->config_store) {
        co_return null_answer();
    }
    // A data file that cannot be read is not replaced by defaults: nothing is stored then.
    auto snapshot = co_await (*state)->config_store->load_rule_store();
    if (!snapshot) {
        co_return error_answer(fmt::format("Failed to persist DNS configuration: {}", snapshot.error()));
    }
    snapshot->proxy_config.dns_config = std::move(*config);
    if (auto saved = co_await (*state)->config_store->save_rule_store(*snapshot); !saved) {
        co_return error_answer(fmt::format("Failed to persist DNS configuration: {}", saved.error()));
    }
    co_return null_answer();
}

constexpr CommandHandlerEntry kForwardRuleCommandHandlers[] = {
    {"get_forward_rules_config", &get_forward_rules_config_command},
    {"update_forward_rules_config", &update_forward_rules_config_command},
    {"upsert_forward_rule_config", &upsert_forward_rule_config_command},
    {"get_config_store_warnings", &get_config_store_warnings_command},
    {"delete_forward_rule_config", &delete_forward_rule_config_command},
    {"test_forward_rule", &test_forward_rule_command},
    {"get_rule_settings", &get_rule_settings_command},
    {"update_rule_settings", &update_rule_settings_command},
    {"get_rule_rate_limits", &get_rule_rate_limits_command},
    {"update_rule_rate_limits", &update_rule_rate_limits_command},
    {"get_rule_dns_configs", &get_rule_dns_configs_command},
    {"update_rule_dns_configs", &update_rule_dns_configs_command},
    {"update_upstream", &update_upstream_command},
    {"update_dns", &update_dns_command},
};

}  // namespace

std::span<const CommandHandlerEntry> forward_rule_command_handlers() {
    return kForwardRuleCommandHandlers;
}

}  // namespace kestrow::commands
