#include "kestrow/rules/forward_config/forward_rule_config.hpp"

namespace kestrow::rules::forward_config {

void write_forward_rules_json(std::string& out, const std::vector<ForwardRuleConfig>& rules) {
    utils::append_json_text(out, rules);
}

utils::JsonResult<std::vector<ForwardRuleConfig>> read_forward_rules(const utils::Json& value) {
    return utils::read_json<std::vector<ForwardRuleConfig>>(value);
}

}  // namespace kestrow::rules::forward_config

KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::ForwardRuleConfig);
KESTROW_JSON_INSTANTIATE_CODEC(std::vector<kestrow::rules::forward_config::ForwardRuleConfig>);
