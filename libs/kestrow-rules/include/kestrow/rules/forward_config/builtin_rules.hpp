#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "kestrow/rules/forward_config/forward_rule_config.hpp"

// The forward rule the system supplies itself: requests for the interception check host are answered
// from the check-page files in the `zoruzuze` directory under the base directory.
namespace kestrow::rules::forward_config {

inline constexpr std::string_view kBuiltinZoruzuzeRuleId = "builtin-zoruzuze-local";

// The host of the interception check page. A reserved test name, so it never resolves on the real
// network: the page loads only through the intercepting proxy.
inline constexpr std::string_view kInterceptionCheckHost = "check.kestrow.test";

// The check-page directory under a base directory.
std::filesystem::path check_page_dir(const std::filesystem::path& base_dir);

// The built-in rules, built afresh for the given base directory.
std::vector<ForwardRuleConfig> builtin_forward_rules(const std::filesystem::path& base_dir);

// The built-in rules first, then the user's rules in their order without any rule whose id equals a
// built-in id (byte for byte). Does not normalise.
std::vector<ForwardRuleConfig> merge_builtin_forward_rules(std::vector<ForwardRuleConfig> rules,
                                                           const std::filesystem::path& base_dir);

}  // namespace kestrow::rules::forward_config
