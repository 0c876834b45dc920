#include "kestrow/rules/forward_config/rule_check.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrow/rules/forward_config/wire_text_check.hpp"
#include "kestrow/utils/overloaded.hpp"

namespace kestrow::rules::forward_config {
namespace {

// One regular expression of a rule, and where it sits for the error text.
struct RulePattern {
    std::string what;
    std::string_view pattern;
};

void add_rule_matcher_pattern(std::vector<RulePattern>& out, std::string what,
                              const StringMatcherConfig& matcher) {
    if (matcher.matcher_type == StringMatcherTypeConfig::Regex)
        out.push_back({std::move(what), matcher.value});
}

void add_rule_match_patterns(std::vector<RulePattern>& out, const RuleMatchConfig& match) {
    if (match.domain)
        add_rule_matcher_pattern(out, "host matcher", *match.domain);
    if (match.domains) {
        for (const auto& matcher : *match.domains)
            add_rule_matcher_pattern(out, "host matcher", matcher);
    }
    if (match.path)
        add_rule_matcher_pattern(out, "path matcher", *match.path);
    if (match.query) {
        for (const auto& [name, matcher] : *match.query)
            add_rule_matcher_pattern(out, fmt::format("matcher of query parameter \"{}\"", name), matcher);
    }
    if (match.headers) {
        for (const auto& [name, matcher] : *match.headers)
            add_rule_matcher_pattern(out, fmt::format("matcher of header \"{}\"", name), matcher);
    }
}

void add_rule_filter_patterns(std::vector<RulePattern>& out, const ResponseFilterConfig& filter) {
    using Op = ResponseFilterComparisonConfig;
    namespace condition = response_condition;
    for (const auto& item : filter.conditions) {
        std::visit(
            utils::Overloaded{
                [&](const condition::Header& c) {
                    if (c.op == Op::Regex && c.value)
                        out.push_back(
                            {fmt::format("response filter's condition on header \"{}\"", c.key), *c.value});
                },
                [&](const condition::ContentType& c) {
                    if (c.op == Op::Regex)
                        out.push_back({"response filter's condition on the content type", c.value});
                },
                [&](const condition::Body& c) {
                    if (c.op == Op::Regex)
                        out.push_back({"response filter's condition on the body", c.value});
                },
                [](const auto&) {},
            },
            item.kind);
    }
}

void add_rule_action_patterns(std::vector<RulePattern>& out, const RuleActionConfig& action) {
    std::visit(
        utils::Overloaded{
            [&](const RuleActionConfig::ModifyRequest& modify) {
                for (const auto& operation : modify.operations) {
                    const auto* replace =
                        std::get_if<modify_request_operation::TextReplaceRequestBody>(&operation.kind);
                    if (replace && replace->use_regex.value_or(false))
                        out.push_back({"find text of a request body replacement", replace->find});
                }
            },
            [&](const RuleActionConfig::ModifyResponse& modify) {
                for (const auto& operation : modify.operations) {
                    const auto* replace =
                        std::get_if<modify_response_operation::TextReplaceResponseBody>(&operation.kind);
                    if (replace && replace->use_regex.value_or(false))
                        out.push_back({"find text of a response body replacement", replace->find});
                }
            },
            [](const auto&) {},
        },
        action.kind);
}

std::vector<RulePattern> rule_patterns_of(const ForwardRuleConfig& rule) {
    std::vector<RulePattern> out;
    add_rule_match_patterns(out, rule.match);
    if (rule.response_filter)
        add_rule_filter_patterns(out, *rule.response_filter);
    for (const auto& action : rule.actions)
        add_rule_action_patterns(out, action);
    return out;
}

// Compiled with the options the engine uses.
utils::Result<void> check_rule_pattern(const ForwardRuleConfig& rule, const RulePattern& pattern) {
    RE2::Options options;
    options.set_log_errors(false);
    const RE2 compiled(re2::StringPiece(pattern.pattern.data(), pattern.pattern.size()), options);
    if (compiled.ok())
        return {};
    return std::unexpected(utils::HttpError::InvalidConfig(
        fmt::format("Rule \"{}\": the regular expression \"{}\" of the {} is not valid ({}), so it could "
                    "never match",
                    rule.id, pattern.pattern, pattern.what, compiled.error())));
}

}  // namespace

utils::Result<void> check_rule_for_save(const ForwardRuleConfig& rule) {
    if (auto checked = check_rule_wire_texts(rule); !checked)
        return checked;
    for (const auto& pattern : rule_patterns_of(rule)) {
        if (auto checked = check_rule_pattern(rule, pattern); !checked)
            return checked;
    }
    return {};
}

utils::Result<void> check_rules_for_save(std::span<const ForwardRuleConfig> rules) {
    for (const auto& rule : rules) {
        if (auto checked = check_rule_for_save(rule); !checked)
            return checked;
    }
    return {};
}

}  // namespace kestrow::rules::forward_config
