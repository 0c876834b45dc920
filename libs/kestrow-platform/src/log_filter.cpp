#include "log_filter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace kestrow::platform {
namespace {

struct Parsed {
    std::optional<spdlog::level::level_enum> bare;
    std::optional<spdlog::level::level_enum> ours;
};

std::string_view trim_filter_text(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::optional<spdlog::level::level_enum> level_from_name(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, spdlog::level::level_enum>, 7> kLevels{{
        {"trace", spdlog::level::trace},
        {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},
        {"warning", spdlog::level::warn},
        {"error", spdlog::level::err},
        {"off", spdlog::level::off},
    }};
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [text, level] : kLevels) {
        if (lower == text)
            return level;
    }
    return std::nullopt;
}

bool is_target(std::string_view target) {
    return !target.empty() && std::all_of(target.begin(), target.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == ':' || c == '-';
    });
}

bool targets_kestrow(std::string_view target) {
    return target == "kestrow" || target.starts_with("kestrow::");
}

// Applies one directive; false when it does not parse.
bool apply_directive(std::string_view directive, Parsed& parsed) {
    const auto eq = directive.find('=');
    if (eq == std::string_view::npos) {
        // A bare word must be a level: a misspelt level must not pass for a target name.
        const auto level = level_from_name(directive);
        if (!level)
            return false;
        parsed.bare = level;
        return true;
    }
    const auto target = trim_filter_text(directive.substr(0, eq));
    const auto level = level_from_name(trim_filter_text(directive.substr(eq + 1)));
    if (!is_target(target) || !level)
        return false;
    if (targets_kestrow(target))
        parsed.ours = level;
    return true;
}

spdlog::level::level_enum result_of(const Parsed& parsed) {
    if (parsed.ours)
        return *parsed.ours;
    if (parsed.bare)
        return *parsed.bare;
    return spdlog::level::err;
}

template <class OnBad>
Parsed parse_directives(std::string_view expression, OnBad on_bad) {
    Parsed parsed;
    while (true) {
        const auto comma = expression.find(',');
        const auto directive = trim_filter_text(expression.substr(0, comma));
        if (!directive.empty() && !apply_directive(directive, parsed))
            on_bad(directive);
        if (comma == std::string_view::npos)
            break;
        expression.remove_prefix(comma + 1);
    }
    return parsed;
}

}  // namespace

std::expected<spdlog::level::level_enum, std::string> parse_filter_strict(std::string_view expression) {
    std::optional<std::string> bad;
    const auto parsed = parse_directives(expression, [&](std::string_view directive) {
        if (!bad)
            bad = fmt::format("invalid filter directive \"{}\"", directive);
    });
    if (bad)
        return std::unexpected(std::move(*bad));
    return result_of(parsed);
}

spdlog::level::level_enum parse_filter_lenient(std::string_view expression) {
    return result_of(parse_directives(expression, [](std::string_view) {}));
}

}  // namespace kestrow::platform
