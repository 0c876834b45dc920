// Bypass and downstream list commands of the `bypass` module. Each list exists twice: running, in the
// proxy manager's matcher, and stored, in the data file. Updates change the running list first and
// store it afterwards; reads prefer the stored list.
#include "command_secrets.hpp"
#include "kestrow/core/proxy_config.hpp"
#include "kestrow/rules/bypass/bypass_matcher.hpp"
#include "kestrow/rules/bypass/host_patterns.hpp"
#include "kestrow/utils/log.hpp"
#include "router/command_call.hpp"

namespace kestrow::commands {

// The answer of test_bypass_rule.
struct BypassTestResult {
    bool should_bypass{false};
    bool should_process{true};
    std::string mode;
    std::optional<std::string> matched_pattern;
};

constexpr auto json_record(std::type_identity<BypassTestResult>) {
    using utils::required_field;
    return utils::JsonRecordDesc{
        "struct BypassTestResult", required_field("should_bypass", &BypassTestResult::should_bypass),
        required_field("should_process", &BypassTestResult::should_process),
        required_field("mode", &BypassTestResult::mode),
        utils::optional_field("matched_pattern", &BypassTestResult::matched_pattern)};
}

// One row of batch_test_bypass_rules.
struct BatchBypassTestResult {
    std::string domain;
    bool should_bypass{false};
    bool should_process{true};
};

constexpr auto json_record(std::type_identity<BatchBypassTestResult>) {
    using utils::required_field;
    return utils::JsonRecordDesc{"struct BatchBypassTestResult",
                                 required_field("domain", &BatchBypassTestResult::domain),
                                 required_field("should_bypass", &BatchBypassTestResult::should_bypass),
                                 required_field("should_process", &BatchBypassTestResult::should_process)};
}

// The answer of validate_domain_pattern.
struct PatternTypeInfo {
    std::string pattern;
    std::string pattern_type;
};

constexpr auto json_record(std::type_identity<PatternTypeInfo>) {
    return utils::JsonRecordDesc{"struct PatternTypeInfo",
                                 utils::required_field("pattern", &PatternTypeInfo::pattern),
                                 utils::required_field("pattern_type", &PatternTypeInfo::pattern_type)};
}

namespace {

namespace asio = boost::asio;
namespace bypass = rules::bypass;
namespace forward_config = rules::forward_config;
using bypass::BypassMode;
using bypass::DomainPattern;

// --- canonical patterns ---

std::optional<DomainPattern> sanitize_domain_pattern(const DomainPattern& pattern) {
    return bypass::domain_pattern_from_input(pattern.pattern);
}

std::vector<DomainPattern> sanitize_domain_patterns(const std::vector<DomainPattern>& patterns) {
    std::vector<DomainPattern> kept;
    kept.reserve(patterns.size());
    for (const auto& pattern : patterns) {
        if (auto clean = sanitize_domain_pattern(pattern)) {
            kept.push_back(std::move(*clean));
        }
    }
    return kept;
}

BypassMode sanitize_bypass_mode(BypassMode mode) {
    if (auto* whitelist = std::get_if<BypassMode::Whitelist>(&mode.kind)) {
        whitelist->patterns = sanitize_domain_patterns(whitelist->patterns);
    } else if (auto* blacklist = std::get_if<BypassMode::Blacklist>(&mode.kind)) {
        blacklist->patterns = sanitize_domain_patterns(blacklist->patterns);
    }
    return mode;
}

forward_config::BypassRuleGroup sanitize_bypass_group(forward_config::BypassRuleGroup group) {
    std::vector<forward_config::BypassRuleEntry> entries;
    entries.reserve(group.entries.size());
    for (auto& entry : group.entries) {
        if (auto clean = sanitize_domain_pattern(entry.pattern)) {
            entries.push_back({std::move(*clean), entry.enabled});
        }
    }
    group.entries = std::move(entries);
    return group;
}

forward_config::BypassRuleStore sanitize_bypass_store(forward_config::BypassRuleStore store) {
    for (auto* groups : {&store.whitelist_groups, &store.blacklist_groups}) {
        for (auto& group : *groups) {
            group = sanitize_bypass_group(std::move(group));
        }
    }
    return store;
}

std::vector<std::string> flatten_default_groups() {
    std::vector<std::string> patterns;
    for (const auto& group : forward_config::default_bypass_groups()) {
        for (const auto& entry : group.entries) {
            patterns.push_back(entry.pattern.pattern);
        }
    }
    return patterns;
}

// How validate_domain_pattern names the raw text, looking only at its two ends.
std::string_view raw_pattern_type(std::string_view text) {
    if (text.starts_with("*.") && text.ends_with(".*")) {
        return "wildcard_suffix";
    }
    if (text.starts_with("*.")) {
        return "wildcard";
    }
    return "exact";
}

// --- commands without state ---

asio::awaitable<CommandAnswer> get_default_bypass_list_command(CommandCall&) {
    utils::logger()->debug("get_default_bypass_list command invoked");
    co_return json_answer(flatten_default_groups());
}

asio::awaitable<CommandAnswer> get_default_bypass_groups_command(CommandCall&) {
    utils::logger()->debug("get_default_bypass_groups command invoked");
    co_return json_answer(forward_config::default_bypass_groups());
}

asio::awaitable<CommandAnswer> validate_bypass_mode_command(CommandCall& call) {
    auto mode = call.arg<BypassMode>("bypassMode");
    if (!mode) {
        co_return error_answer(std::move(mode.error()));
    }
    utils::logger()->debug("validate_bypass_mode command invoked");
    if (auto valid = core::validate_bypass_mode(*mode); !valid) {
        co_return error_answer(fmt::format("Bypass mode validation failed: {}", valid.error()));
    }
    co_return json_answer(true);
}

asio::awaitable<CommandAnswer> validate_domain_pattern_command(CommandCall& call) {
    auto pattern = call.arg<std::string>("pattern");
    if (!pattern) {
        co_return error_answer(std::move(pattern.error()));
    }
    utils::logger()->debug("validate_domain_pattern command invoked for: {}", *pattern);
    const auto type = raw_pattern_type(*pattern);
    co_return json_answer(PatternTypeInfo{std::move(*pattern), std::string(type)});
}

// --- the bypass list ---

asio::awaitable<CommandAnswer> get_bypass_list_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    utils::logger()->debug("get_bypass_list command invoked");
    if (const auto& store = (*state)->config_store) {
        if (auto snapshot = co_await store->load_rule_store()) {
            co_return json_answer(snapshot->bypass_rules.active_mode());
        }
    }
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    co_return json_answer(co_await locked->manager->get_bypass_mode());
}

// Applies the mode to the running bypass list, then lets `store_change` record it in the snapshot
// and saves it, all under the manager's lock. A data file that cannot be read is not replaced by
// defaults: the save is refused then.
template <class StoreChange>
asio::awaitable<CommandAnswer> apply_and_store_bypass(const ProxyState& state, BypassMode mode,
                                                      StoreChange store_change) {
    const auto& locked = state.proxy_manager;
    auto guard = co_await locked->mutex.lock();
    if (auto updated = co_await locked->manager->update_bypass_list(std::move(mode)); !updated) {
        co_return error_answer(fmt::format("Failed to update bypass list: {}", updated.error()));
    }
    if (!state.config_store) {
        co_return null_answer();
    }
    auto snapshot = co_await state.config_store->load_rule_store();
    if (!snapshot) {
        co_return error_answer(fmt::format("Failed to persist bypass configuration: {}", snapshot.error()));
    }
    store_change(snapshot->bypass_rules);
    if (auto saved = co_await state.config_store->save_rule_store(*snapshot); !saved) {
        co_return error_answer(fmt::format("Failed to persist bypass configuration: {}", saved.error()));
    }
    co_return null_answer();
}

asio::awaitable<CommandAnswer> update_bypass_list_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto mode = call.arg<BypassMode>("bypassMode");
    if (!mode) {
        co_return error_answer(std::move(mode.error()));
    }
    utils::logger()->info("update_bypass_list command invoked");
    const BypassMode clean = sanitize_bypass_mode(std::move(*mode));
    auto answer = co_await apply_and_store_bypass(
        **state, clean,
        [&clean](forward_config::BypassRuleStore& stored) { stored.update_from_mode(clean); });
    if (answer.index() == 0 && (*state)->config_store) {
        utils::logger()->info("Bypass configuration persisted to disk");
    }
    co_return answer;
}

asio::awaitable<CommandAnswer> get_bypass_rules_store_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    utils::logger()->debug("get_bypass_rules_store command invoked");
    if (const auto& store = (*state)->config_store) {
        if (auto snapshot = co_await store->load_rule_store()) {
            co_return json_answer(sanitize_bypass_store(std::move(snapshot->bypass_rules)));
        }
    }
    co_return json_answer(forward_config::BypassRuleStore::default_store());
}

asio::awaitable<CommandAnswer> update_bypass_rules_store_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto store = call.arg<forward_config::BypassRuleStore>("bypassStore");
    if (!store) {
        co_return error_answer(std::move(store.error()));
    }
    utils::logger()->info("update_bypass_rules_store command invoked");
    auto clean = sanitize_bypass_store(std::move(*store));
    auto mode = clean.active_mode();
    if (auto valid = core::validate_bypass_mode(mode); !valid) {
        co_return error_answer(fmt::format("Bypass rules validation failed: {}", valid.error()));
    }
    co_return co_await apply_and_store_bypass(
        **state, std::move(mode), [&clean](forward_config::BypassRuleStore& stored) { stored = clean; });
}

BypassTestResult test_one_bypass_domain(const BypassMode& mode, const std::string& domain) {
    const bypass::BypassMatcher matcher(mode);
    BypassTestResult result;
    result.should_bypass = matcher.should_bypass(domain);
    result.should_process = matcher.should_process(domain);
    result.mode = matcher.mode_name();
    result.matched_pattern = matcher.matched_pattern(domain);
    return result;
}

asio::awaitable<CommandAnswer> test_bypass_rule_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto domain = call.arg<std::string>("domain");
    if (!domain) {
        co_return error_answer(std::move(domain.error()));
    }
    utils::logger()->debug("test_bypass_rule command invoked for domain: {}", *domain);
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    const auto mode = co_await locked->manager->get_bypass_mode();
    co_return json_answer(test_one_bypass_domain(mode, *domain));
}

asio::awaitable<CommandAnswer> batch_test_bypass_rules_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto domains = call.arg<std::vector<std::string>>("domains");
    if (!domains) {
        co_return error_answer(std::move(domains.error()));
    }
    utils::logger()->debug("batch_test_bypass_rules command invoked for {} domains", domains->size());
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    const bypass::BypassMatcher matcher(co_await locked->manager->get_bypass_mode());
    std::vector<BatchBypassTestResult> rows;
    rows.reserve(domains->size());
    for (auto& domain : *domains) {
        const bool bypassed = matcher.should_bypass(domain);
        rows.push_back({std::move(domain), bypassed, !bypassed});
    }
    co_return json_answer(rows);
}

// --- the downstream list ---

asio::awaitable<CommandAnswer> get_downstream_list_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    utils::logger()->debug("get_downstream_list command invoked");
    if (const auto& store = (*state)->config_store) {
        if (auto snapshot = co_await store->load_rule_store()) {
            co_return json_answer(snapshot->downstream_rules.active_mode());
        }
    }
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    const auto& matcher = locked->manager->downstream_matcher();
    auto holder = co_await matcher->lock.lock_shared();
    co_return json_answer(matcher->value->get_mode());
}

asio::awaitable<CommandAnswer> update_downstream_list_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    auto mode = call.arg<BypassMode>("downstreamMode");
    if (!mode) {
        co_return error_answer(std::move(mode.error()));
    }
    utils::logger()->info("update_downstream_list command invoked");
    const auto& locked = (*state)->proxy_manager;
    auto guard = co_await locked->mutex.lock();
    if (auto updated = co_await locked->manager->update_downstream_list(*mode); !updated) {
        co_return error_answer(fmt::format("Failed to update downstream list: {}", updated.error()));
    }
    const auto& store = (*state)->config_store;
    if (!store) {
        co_return null_answer();
    }
    auto snapshot = co_await store->load_rule_store();
    if (!snapshot) {
        co_return error_answer(
            fmt::format("Failed to persist downstream configuration: {}", snapshot.error()));
    }
    snapshot->downstream_rules.update_from_mode(*mode);
    if (auto saved = co_await store->save_rule_store(*snapshot); !saved) {
        co_return error_answer(fmt::format("Failed to persist downstream configuration: {}", saved.error()));
    }
    co_return null_answer();
}

asio::awaitable<CommandAnswer> get_downstream_rules_store_command(CommandCall& call) {
    auto state = call.state();
    if (!state) {
        co_return error_answer(std::move(state.error()));
    }
    utils::logger()->debug("get_downstream_rules_store command invoked");
    forward_config::DownstreamRuleStore rules;
    if (const auto& store = (*state)->config_store) {
        if (auto snapshot = co_await store->load_rule_store()) {
            rules = std::move(snapshot->downstream_rules);
        }
    }
    mask_downstream_password(rules.proxy);
    co_return json_answer(rules);
}

constexpr CommandHandlerEntry kBypassCommandHandlers[] = {
    {"get_default_bypass_list", &get_default_bypass_list_command},
    {"get_default_bypass_groups", &get_default_bypass_groups_command},
    {"validate_bypass_mode", &validate_bypass_mode_command},
    {"validate_domain_pattern", &validate_domain_pattern_command},
    {"get_bypass_list", &get_bypass_list_command},
    {"update_bypass_list", &update_bypass_list_command},
    {"get_bypass_rules_store", &get_bypass_rules_store_command},
    {"update_bypass_rules_store", &update_bypass_rules_store_command},
    {"test_bypass_rule", &test_bypass_rule_command},
    {"batch_test_bypass_rules", &batch_test_bypass_rules_command},
    {"get_downstream_list", &get_downstream_list_command},
    {"update_downstream_list", &update_downstream_list_command},
    {"get_downstream_rules_store", &get_downstream_rules_store_command},
};

}  // namespace

std::span<const CommandHandlerEntry> bypass_command_handlers() {
    return kBypassCommandHandlers;
}

}  // namespace kestrow::commands
