#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrow/rules/forward_config/forward_rule_config.hpp"
#include "kestrow/rules/forward_engine/forward_request_info.hpp"
#include "kestrow/rules/forward_engine/match_captures.hpp"
#include "kestrow/rules/forward_engine/rule_action_bundle.hpp"
#include "kestrow/rules/forward_engine/rule_trace.hpp"
#include "kestrow/rules/matched_rule.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::rules::forward_engine {

// A rule that matched, with what its patterns captured.
struct RuleMatchResult {
    forward_config::ForwardRuleConfig rule;
    MatchCaptures captures;
};

// Holds the forward rules in force and answers, per request, which rules match and what they ask for.
// It executes nothing: the HTTP engines execute the returned bundle.
//
// Copies share one rule list (reference counted). The list sits behind an asynchronous read-write
// lock: any number of scans read at once, each holding its read lock until it returns, and
// update_rules waits for the scans in progress; the lock serves waiters in arrival order, so scans
// that start after an update began see the new list. A scan never sees a half-replaced list.
class ForwardRuleEngine {
  public:
    // Wraps the list as given (order, disabled and built-in rules included; never sorted, filtered or
    // normalised).
    static ForwardRuleEngine with_rules(std::vector<forward_config::ForwardRuleConfig> rules);

    // Replaces the whole list, unchanged. Logs "Forward rules updated successfully".
    boost::asio::awaitable<void> update_rules(std::vector<forward_config::ForwardRuleConfig> rules) const;

    // Applies every matching rule in list order until one ends the scan, and merges their verdicts.
    // (no bundle, empty list) when no rule matched; otherwise the merged bundle (with a terminal
    // action) and one record per applied rule. An error of applying a rule is returned as it is, and
    // nothing of the earlier rules.
    boost::asio::awaitable<
        utils::Result<std::pair<std::optional<RuleActionBundle>, std::vector<MatchedRule>>>>
    match_and_apply_with_info(const ForwardRequestInfo& request) const;

    // The first matching rule with its captures, applying nothing.
    boost::asio::awaitable<std::optional<RuleMatchResult>> match_request(
        const ForwardRequestInfo& request) const;

    // Whether an enabled rule could match some request for `host`: its domain condition accepts the host,
    // or it has none. Only the host is tested; the rule's other conditions are taken as met.
    boost::asio::awaitable<bool> may_match_host(std::string_view host) const;

    // The id of the rule match_request finds.
    boost::asio::awaitable<std::optional<std::string>> match_rule_id(const ForwardRequestInfo& request) const;

    // One rule's verdict for one request. The rule is normalised first, so its actions always come in
    // the fixed order. Fails only for a local path that would leave its directory. Never suspends.
    static utils::Result<RuleActionBundle> apply_rule(const forward_config::ForwardRuleConfig& rule,
                                                      const ForwardRequestInfo& request,
                                                      const MatchCaptures& captures);

    // Whether the scan ends after this rule: its stop flag, a local-file answer, or a terminal reject,
    // offline or content answer.
    static bool should_stop_after_rule(const forward_config::ForwardRuleConfig& rule,
                                       const RuleActionBundle& result);

    // The rule's limits laid over the merged ones (the rule's rate and burst win per direction).
    static std::optional<ThrottleConfig> merge_throttle(const std::optional<ThrottleConfig>& merged,
                                                        const ThrottleConfig& rule);

    // The display record of a matching rule; the request is read only for the fallback "url: ..." text.
    static MatchedRule rule_to_matched_info(const forward_config::ForwardRuleConfig& rule,
                                            const ForwardRequestInfo& request);

    static void log_rule_trace(const RuleExecutionTrace& trace) { forward_engine::log_rule_trace(trace); }

    // A copy of the list in force (for commands and tests).
    boost::asio::awaitable<std::vector<forward_config::ForwardRuleConfig>> rules() const;

  private:
    struct Shared;
    explicit ForwardRuleEngine(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    std::shared_ptr<Shared> shared_;
};

}  // namespace kestrow::rules::forward_engine
