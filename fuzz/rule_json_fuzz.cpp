// The forward rules' JSON form: rules that read are written and read back as the same rules.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kestrow/rules/forward_config/forward_rule_config.hpp"
#include "kestrow/utils/json_codec.hpp"

using kestrow::rules::forward_config::ForwardRuleConfig;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto document = kestrow::utils::Json::parse(text, nullptr, false);
    if (document.is_discarded())
        return 0;
    const auto rules = kestrow::utils::read_json<std::vector<ForwardRuleConfig>>(document);
    if (!rules)
        return 0;
    const auto written = kestrow::utils::to_json_text(*rules);
    const auto again = kestrow::utils::read_json<std::vector<ForwardRuleConfig>>(
        kestrow::utils::Json::parse(written, nullptr, false));
    if (!again || *again != *rules)
        __builtin_trap();  // what was written must read back as the same rules
    if (kestrow::utils::to_json_text(*again) != written)
        __builtin_trap();
    return 0;
}
