// The proxy manager operations behind the control commands: downstream list and proxy, resolver
// settings, and the forward rules kept in store and engine together.
#include "kestrow/core/proxy_manager.hpp"

#include <algorithm>

#include "kestrow/rules/bypass/bypass_matcher.hpp"
#include "kestrow/rules/forward_config/builtin_rules.hpp"
#include "kestrow/rules/forward_config/normalize.hpp"
#include "kestrow/rules/forward_config/rule_check.hpp"
#include "kestrow/rules/forward_engine/forward_request_info.hpp"
#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"
#include "kestrow/rules/proxy/downstream_validation.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::core {

namespace asio = boost::asio;
namespace forward_config = rules::forward_config;

asio::awaitable<utils::Result<void>> ProxyManager::update_downstream_list(rules::bypass::BypassMode mode) {
    if (auto valid = validate_bypass_mode(mode); !valid) {
        co_return std::unexpected(valid.error());
    }
    {
        auto config = co_await config_->lock.lock();
        config_->value.downstream_list = mode;
    }
    {
        auto guard = co_await downstream_matcher_->lock.lock_shared();
        downstream_matcher_->value->update_rules(std::move(mode));
    }
    utils::logger()->info("Downstream list updated");
    co_return utils::Result<void>{};
}

asio::awaitable<utils::Result<void>> ProxyManager::update_downstream(
    std::optional<rules::proxy::DownstreamConfig> config) {
    auto runtime = co_await downstream_proxy_->lock.lock();
    if (!config) {
        downstream_proxy_->value.reset();
        utils::logger()->info("Downstream proxy disabled");
    } else {
        if (auto valid = rules::proxy::validate_downstream_config(*config); !valid) {
            co_return std::unexpected(valid.error());
        }
        if (!config->enabled) {
            downstream_proxy_->value.reset();
            utils::logger()->info("Downstream proxy disabled by update");
        } else {
            auto built = DownstreamProxy::create(*config);
            if (!built) {
                utils::logger()->error("Failed to create downstream proxy: {}", built.error().to_string());
                co_return std::unexpected(built.error());
            }
            downstream_proxy_->value = std::move(*built);
            utils::logger()->info("Downstream proxy updated: {}:{}", config->host, config->port);
        }
    }
    auto guard = co_await config_->lock.lock();
    config_->value.downstream_proxy = std::move(config);
    co_return utils::Result<void>{};
}

asio::awaitable<utils::Result<void>> ProxyManager::update_dns(DnsResolverConfig config) {
    if (auto valid = config.validate(); !valid) {
        co_return std::unexpected(valid.error());
    }
    auto resolver = dns::DnsResolver::from_config(config);
    utils::logger()->debug("DNS resolver created: {} custom servers, {} hosts, DoT={}",
                           config.custom_servers.size(), config.hosts.size(), config.enable_dot);
    {
        auto guard = co_await dns_resolver_->lock.lock();
        dns_resolver_->value = std::move(resolver);
    }
    // The configuration's copy follows, so a later configuration update stores these settings.
    {
        auto guard = co_await config_->lock.lock();
        config_->value.dns_config = std::move(config);
    }
    utils::logger()->info("DNS resolver updated");
    co_return utils::Result<void>{};
}

asio::awaitable<utils::Result<ProxyManager::Rules>> ProxyManager::load_forward_rules_config() {
    co_return co_await load_store_forward_rules();
}

namespace {

// The list is handed over, not copied: the caller is done with it.
asio::awaitable<void> hand_rules_to_engine(const rules::forward_engine::ForwardRuleEngine& engine,
                                           AsyncLocked<std::uint64_t>& hash, ProxyManager::Rules rules) {
    const std::uint64_t value = ProxyManager::stable_hash(rules);
    co_await engine.update_rules(std::move(rules));
    auto guard = co_await hash.lock.lock();
    hash.value = value;
}

bool has_builtin_forward_rule(const ProxyManager::Rules& rules) {
    return std::any_of(rules.begin(), rules.end(), [](const forward_config::ForwardRuleConfig& rule) {
        return rule.id == forward_config::kBuiltinZoruzuzeRuleId;
    });
}

}  // namespace

asio::awaitable<utils::Result<void>> ProxyManager::update_forward_rules_config(Rules rules) {
    if (auto checked = forward_config::check_rules_for_save(rules); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    if (!has_builtin_forward_rule(rules)) {
        utils::logger()->warn("Builtin forward rules missing from update, restoring defaults");
    }
    Rules merged = forward_config::merge_builtin_forward_rules(
        forward_config::normalize_forward_rules_config(std::move(rules)), config_store_->base_dir());
    auto snapshot = co_await config_store_->load_rule_store();
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    snapshot->forward_rules = std::move(merged);
    if (auto saved = co_await config_store_->save_rule_store(*snapshot); !saved) {
        co_return std::unexpected(saved.error());
    }
    co_await hand_rules_to_engine(*rule_engine_, *forward_rules_hash_, std::move(snapshot->forward_rules));
    utils::logger()->info("Forward rules updated in store and rule engine");
    co_return utils::Result<void>{};
}

asio::awaitable<utils::Result<void>> ProxyManager::save_forward_rule_config(
    forward_config::ForwardRuleConfig rule) {
    if (auto checked = forward_config::check_rule_for_save(rule); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    rule = forward_config::normalize_forward_rule_config(std::move(rule));
    // One load serves both the change and the save: the rule set may be large.
    auto snapshot = co_await config_store_->load_rule_store();
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    Rules& list = snapshot->forward_rules;
    const bool builtin = rule.id == forward_config::kBuiltinZoruzuzeRuleId;
    if (builtin) {
        utils::logger()->warn("Attempted to update builtin forward rule, ignoring");
        list = forward_config::merge_builtin_forward_rules(std::move(list), config_store_->base_dir());
    } else {
        const auto same_id =
            std::find_if(list.begin(), list.end(),
                         [&](const forward_config::ForwardRuleConfig& r) { return r.id == rule.id; });
        if (same_id != list.end()) {
            *same_id = std::move(rule);
        } else {
            list.push_back(std::move(rule));
        }
    }
    if (auto saved = co_await config_store_->save_rule_store(*snapshot); !saved) {
        co_return std::unexpected(saved.error());
    }
    co_await hand_rules_to_engine(*rule_engine_, *forward_rules_hash_, std::move(list));
    if (!builtin) {
        utils::logger()->info("Forward rule upserted and engine updated");
    }
    co_return utils::Result<void>{};
}

asio::awaitable<utils::Result<void>> ProxyManager::delete_forward_rule_config(std::string id) {
    if (id == forward_config::kBuiltinZoruzuzeRuleId) {
        utils::logger()->warn("Attempted to delete builtin forward rule, ignoring");
        co_return utils::Result<void>{};
    }
    auto snapshot = co_await config_store_->load_rule_store();
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    std::erase_if(snapshot->forward_rules,
                  [&](const forward_config::ForwardRuleConfig& rule) { return rule.id == id; });
    // A stored rule that could not be read goes by its id as well; left among the unreadable
    // entries, the save would write it back.
    std::erase_if(snapshot->unreadable, [&](const config_store::UnreadableEntry& entry) {
        return entry.section == "forwardRules" && entry.container.empty() && entry.index && entry.id == id;
    });
    Rules merged = forward_config::merge_builtin_forward_rules(std::move(snapshot->forward_rules),
                                                               config_store_->base_dir());
    snapshot->forward_rules = std::move(merged);
    if (auto saved = co_await config_store_->save_rule_store(*snapshot); !saved) {
        co_return std::unexpected(saved.error());
    }
    co_await hand_rules_to_engine(*rule_engine_, *forward_rules_hash_, std::move(snapshot->forward_rules));
    utils::logger()->info("Forward rule deleted and engine updated: {}", id);
    co_return utils::Result<void>{};
}

asio::awaitable<std::optional<std::string>> ProxyManager::match_forward_rule_id(
    const rules::forward_engine::ForwardRequestInfo& request) const {
    co_return co_await rule_engine_->match_rule_id(request);
}

}  // namespace kestrow::core
