#include "kestrow/rules/forward_config/builtin_rules.hpp"

#include <algorithm>

#include "kestrow/platform/app_config.hpp"
#include "kestrow/utils/json_writer.hpp"

namespace kestrow::rules::forward_config {

std::filesystem::path check_page_dir(const std::filesystem::path& base_dir) {
    return base_dir / "zoruzuze";
}

std::vector<ForwardRuleConfig> builtin_forward_rules(const std::filesystem::path& base_dir) {
    RuleActionConfig::Forward answer;
    answer.sub_type = "local_dir";
    // The path is stored as text; bytes that are not UTF-8 cannot travel in JSON.
    answer.file_path = utils::PathText{utils::to_valid_utf8(check_page_dir(base_dir).string())};
    answer.status_code = 200;
    answer.missing_status_code = 404;

    ForwardRuleConfig rule;
    rule.id = std::string(kBuiltinZoruzuzeRuleId);
    rule.description = std::string(kInterceptionCheckHost) + " intercept";
    rule.enabled = true;
    rule.builtin = true;
    rule.stop_after_matched = true;
    rule.match.domain =
        StringMatcherConfig{StringMatcherTypeConfig::Exact, std::string(kInterceptionCheckHost)};
    rule.match.origin_protocol = OriginProtocolConfig::All;
    rule.actions.push_back(RuleActionConfig{std::move(answer)});
    return {std::move(rule)};
}

std::vector<ForwardRuleConfig> merge_builtin_forward_rules(std::vector<ForwardRuleConfig> rules,
                                                           const std::filesystem::path& base_dir) {
    std::vector<ForwardRuleConfig> merged = builtin_forward_rules(base_dir);
    const std::size_t builtin_count = merged.size();
    const auto is_builtin_id = [&](const std::string& id) {
        return std::any_of(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(builtin_count),
                           [&](const ForwardRuleConfig& builtin) { return builtin.id == id; });
    };
    merged.reserve(builtin_count + rules.size());
    for (auto& rule : rules) {
        if (!is_builtin_id(rule.id)) {
            merged.push_back(std::move(rule));
        }
    }
    return merged;
}

std::vector<ForwardRuleConfig> merge_builtin_forward_rules(std::vector<ForwardRuleConfig> rules) {
    return merge_builtin_forward_rules(std::move(rules),
                                       platform::AppConfig::load().directories.get_base_path());
}

}  // namespace kestrow::rules::forward_config
