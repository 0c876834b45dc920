// Construction, configuration and list operations of the proxy manager.
#include "kestrow/core/proxy_manager.hpp"

#include "kestrow/core/session_hooks.hpp"
#include "kestrow/core/stored_session_limit.hpp"
#include "kestrow/crypto/certificate_manager.hpp"
#include "kestrow/metrics/metrics.hpp"
#include "kestrow/rules/bypass/bypass_matcher.hpp"
#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::core {

ProxyManager::~ProxyManager() = default;

boost::asio::awaitable<utils::Result<std::unique_ptr<ProxyManager>>> ProxyManager::from_deps(
    ProxyConfig config, ProxyManagerDeps deps) {
    if (!deps.config_store || !deps.metrics || !deps.instance_lock || !deps.hooks_factory) {
        co_return std::unexpected(utils::HttpError::Internal("ProxyManager dependencies are incomplete"));
    }
    auto snapshot = co_await deps.config_store->load_rule_store();
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }

    auto manager = std::make_unique<ProxyManager>(PrivateTag{});
    const std::uint64_t rules_hash = stable_hash(snapshot->forward_rules);
    manager->rule_engine_ = std::make_shared<rules::forward_engine::ForwardRuleEngine>(
        rules::forward_engine::ForwardRuleEngine::with_rules(snapshot->forward_rules));
    manager->forward_rules_hash_ = std::make_shared<AsyncLocked<std::uint64_t>>(rules_hash);

    // The stored rule stores, not the stored proxy settings, decide the lists and the downstream proxy.
    config.bypass_list = snapshot->bypass_rules.active_mode();
    config.downstream_list = snapshot->downstream_rules.active_mode();
    config.downstream_proxy = snapshot->downstream_rules.proxy;
    manager->bypass_matcher_ =
        std::make_shared<SharedMatcher>(std::make_shared<rules::bypass::BypassMatcher>(config.bypass_list));
    manager->downstream_matcher_ = std::make_shared<SharedMatcher>(
        std::make_shared<rules::bypass::BypassMatcher>(config.downstream_list));
    manager->downstream_proxy_ = build_runtime_downstream_proxy(config.downstream_proxy);
    utils::logger()->info(
        "ProxyManager initialized with rule store modes | bypass_mode={} downstream_mode={}",
        rules::bypass::debug_text(config.bypass_list), rules::bypass::debug_text(config.downstream_list));

    SessionEventSender events = deps.event_sender ? *deps.event_sender : SessionEventSender(100);
    manager->hooks_ = deps.hooks_factory(std::move(events), deps.session_repository,
                                         deps.connection_repository, deps.metrics);
    if (!manager->hooks_) {
        co_return std::unexpected(utils::HttpError::Internal("Session hooks handler could not be built"));
    }

    if (!deps.dns_resolver) {
        deps.dns_resolver = dns::DnsResolver::from_config(config.dns_config);
    }
    manager->dns_resolver_ = std::make_shared<AsyncLocked<dns::DnsResolver>>(std::move(*deps.dns_resolver));
    set_stored_session_limit(config.max_sessions);
    manager->config_ = std::make_shared<AsyncLocked<ProxyConfig>>(std::move(config));
    manager->config_store_ = std::move(deps.config_store);
    manager->metrics_ = std::move(deps.metrics);
    manager->cert_manager_ = std::move(deps.cert_manager);
    manager->session_repository_ = std::move(deps.session_repository);
    manager->connection_repository_ = std::move(deps.connection_repository);
    manager->body_dir_ = std::make_shared<const std::filesystem::path>(std::move(deps.body_cache_path));
    manager->connection_executor_ = std::move(deps.connection_executor);
    manager->accept_executor_ = std::move(deps.accept_executor);
    manager->protocol_stack_ = std::move(deps.protocol_stack);
    manager->breakpoints_ = std::move(deps.breakpoints);
    manager->instance_lock_ = std::move(deps.instance_lock);
    manager->process_type_ = std::move(deps.process_type);
    co_return std::move(manager);
}

boost::asio::awaitable<ProxyConfig> ProxyManager::get_config() const {
    auto guard = co_await config_->lock.lock_shared();
    co_return config_->value;
}

boost::asio::awaitable<utils::Result<void>> ProxyManager::update_config(ProxyConfig new_config) {
    utils::logger()->info("[Body Capture Debug] update_config called with: request={}, response={}",
                          new_config.request_body_threshold_bytes, new_config.response_body_threshold_bytes);
    if (auto valid = new_config.validate(); !valid) {
        co_return std::unexpected(valid.error());
    }
    // Held across the data-file write, so connections reading the configuration wait for it.
    auto guard = co_await config_->lock.lock();
    new_config.bypass_list = config_->value.bypass_list;
    new_config.downstream_list = config_->value.downstream_list;
    new_config.downstream_proxy = config_->value.downstream_proxy;
    new_config.dns_config = config_->value.dns_config;
    config_->value = new_config;
    set_stored_session_limit(new_config.max_sessions);
    {
        auto matcher = co_await bypass_matcher_->lock.lock_shared();
        bypass_matcher_->value->update_rules(new_config.bypass_list);
    }
    {
        auto matcher = co_await downstream_matcher_->lock.lock_shared();
        downstream_matcher_->value->update_rules(new_config.downstream_list);
    }
    const auto stored = config_store::PersistedConfig::from_proxy_config(new_config);
    utils::logger()->info("[Body Capture Debug] Persisting config: request={}, response={}",
                          stored.request_body_threshold_bytes, stored.response_body_threshold_bytes);
    if (auto saved = co_await config_store_->save_config(stored); !saved) {
        co_return std::unexpected(saved.error());
    }
    utils::logger()->info("Configuration updated and persisted");
    co_return utils::Result<void>{};
}

boost::asio::awaitable<rules::bypass::BypassMode> ProxyManager::get_bypass_mode() const {
    auto guard = co_await bypass_matcher_->lock.lock_shared();
    co_return bypass_matcher_->value->get_mode();
}

boost::asio::awaitable<utils::Result<void>> ProxyManager::update_bypass_list(rules::bypass::BypassMode mode) {
    if (auto valid = validate_bypass_mode(mode); !valid) {
        co_return std::unexpected(valid.error());
    }
    {
        auto config = co_await config_->lock.lock();
        config_->value.bypass_list = mode;
    }
    {
        auto guard = co_await bypass_matcher_->lock.lock_shared();
        bypass_matcher_->value->update_rules(std::move(mode));
    }
    utils::logger()->info("Bypass list updated");
    co_return utils::Result<void>{};
}

boost::asio::awaitable<utils::Result<ProxyManager::Rules>> ProxyManager::load_store_forward_rules() {
    auto snapshot = co_await config_store_->load_rule_store();
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    co_return std::move(snapshot->forward_rules);
}

boost::asio::awaitable<utils::Result<void>> ProxyManager::save_store_forward_rules(Rules rules) {
    auto snapshot = co_await config_store_->load_rule_store();
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    snapshot->forward_rules = std::move(rules);
    co_return co_await config_store_->save_rule_store(*snapshot);
}

std::shared_ptr<AsyncLocked<std::optional<DownstreamProxy>>> ProxyManager::build_runtime_downstream_proxy(
    const std::optional<rules::proxy::DownstreamConfig>& config) {
    std::optional<DownstreamProxy> proxy;
    if (config) {
        if (!config->enabled) {
            utils::logger()->info("Downstream proxy disabled by config");
        } else {
            auto enabled = *config;
            enabled.enabled = true;
            auto built = DownstreamProxy::create(std::move(enabled));
            if (!built) {
                utils::logger()->warn("Failed to initialize downstream proxy: {}", built.error().to_string());
            } else {
                utils::logger()->info("Downstream proxy initialized");
                proxy = std::move(*built);
            }
        }
    }
    return std::make_shared<AsyncLocked<std::optional<DownstreamProxy>>>(std::move(proxy));
}

}  // namespace kestrow::core
