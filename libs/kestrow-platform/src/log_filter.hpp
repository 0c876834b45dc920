#pragma once

#include <spdlog/common.h>

#include <expected>
#include <string>
#include <string_view>

namespace kestrow::platform {

// Filter expressions: comma-separated directives, each a level name ("trace", "debug", "info", "warn"
// or "warning", "error", "off"; any case) or "target=level" with a target of letters, digits, "_", "-"
// and "::". Directives for the target "kestrow" (or one
// of its "kestrow::..." modules) win over bare levels; directives for other targets concern other
// programs and are ignored. An expression that sets nothing for Kestrow shows errors only.

// Strict form, for the environment variable: any directive that does not parse makes the whole
// expression invalid.
std::expected<spdlog::level::level_enum, std::string> parse_filter_strict(std::string_view expression);

// Lenient form, for the configured level: directives that do not parse are skipped.
spdlog::level::level_enum parse_filter_lenient(std::string_view expression);

}  // namespace kestrow::platform
