#include <fmt/format.h>

#include "kestrow/rules/bypass/bypass_mode.hpp"
#include "kestrow/rules/bypass/domain_pattern.hpp"
#include "kestrow/utils/json_debug.hpp"
#include "kestrow/utils/json_describe.hpp"

namespace kestrow::rules::bypass {

namespace {

using utils::Json;
using utils::JsonResult;

template <std::size_t N>
JsonResult<std::size_t> find_name(std::string_view name, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) {
            return i;
        }
    }
    return std::unexpected(utils::unknown_variant(name, names));
}

// Both types are externally tagged: a one-key object, or a bare name for a kind without content.
JsonResult<const Json*> single_member(const Json& value, std::string& name) {
    if (value.size() != 1) {
        return std::unexpected(utils::invalid_value("map", "map with a single key"));
    }
    name = value.begin().key();
    return &value.begin().value();
}

}  // namespace

JsonResult<DomainPattern> json_read(std::type_identity<DomainPattern>, const Json& value) {
    if (value.is_string()) {
        auto index = find_name(value.get_ref<const std::string&>(), kDomainPatternKindNames);
        if (!index) {
            return std::unexpected(std::move(index.error()));
        }
        // Every pattern kind carries its text.
        return std::unexpected(utils::invalid_type_described("unit variant", "newtype variant"));
    }
    if (!value.is_object()) {
        return std::unexpected(utils::invalid_type(value, "string or map"));
    }
    std::string name;
    auto content = single_member(value, name);
    if (!content) {
        return std::unexpected(std::move(content.error()));
    }
    auto index = find_name(name, kDomainPatternKindNames);
    if (!index) {
        return std::unexpected(std::move(index.error()));
    }
    auto text = utils::read_json<std::string>(**content);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    return DomainPattern{static_cast<DomainPattern::Kind>(*index), std::move(*text)};
}

JsonResult<BypassMode> json_read(std::type_identity<BypassMode>, const Json& value) {
    if (value.is_string()) {
        auto index = find_name(value.get_ref<const std::string&>(), kBypassModeNames);
        if (!index) {
            return std::unexpected(std::move(index.error()));
        }
        if (*index != 0) {
            return std::unexpected(utils::invalid_type_described("unit variant", "newtype variant"));
        }
        return BypassMode{};
    }
    if (!value.is_object()) {
        return std::unexpected(utils::invalid_type(value, "string or map"));
    }
    std::string name;
    auto content = single_member(value, name);
    if (!content) {
        return std::unexpected(std::move(content.error()));
    }
    auto index = find_name(name, kBypassModeNames);
    if (!index) {
        return std::unexpected(std::move(index.error()));
    }
    if (*index == 0) {
        if (!(*content)->is_null()) {
            return std::unexpected(utils::invalid_type(**content, "unit"));
        }
        return BypassMode{};
    }
    auto patterns = utils::read_json<std::vector<DomainPattern>>(**content);
    if (!patterns) {
        return std::unexpected(std::move(patterns.error()));
    }
    if (*index == 1) {
        return BypassMode{BypassMode::Whitelist{std::move(*patterns)}};
    }
    return BypassMode{BypassMode::Blacklist{std::move(*patterns)}};
}

std::string debug_text(const DomainPattern& pattern) {
    return fmt::format("{}({})", domain_pattern_kind_name(pattern.kind), utils::debug_quote(pattern.pattern));
}

std::string debug_text(const BypassMode& mode) {
    const auto list = [](std::string_view name, const std::vector<DomainPattern>& patterns) {
        std::string out = fmt::format("{}([", name);
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            if (i > 0) {
                out += ", ";
            }
            out += debug_text(patterns[i]);
        }
        return out + "])";
    };
    if (const auto* white = std::get_if<BypassMode::Whitelist>(&mode.kind)) {
        return list("Whitelist", white->patterns);
    }
    if (const auto* black = std::get_if<BypassMode::Blacklist>(&mode.kind)) {
        return list("Blacklist", black->patterns);
    }
    return "Disabled";
}

utils::JsonShape json_describe(std::type_identity<DomainPattern>, utils::JsonSchema& schema) {
    using utils::JsonShape;
    std::vector<JsonShape> kinds;
    for (const std::string_view kind : kDomainPatternKindNames) {
        kinds.push_back(
            JsonShape::object({{std::string(kind), JsonShape::of(utils::JsonShapeKind::String)}}));
    }
    return utils::named_shape(schema, "DomainPattern", JsonShape::one_of(std::move(kinds)));
}

utils::JsonShape json_describe(std::type_identity<BypassMode>, utils::JsonSchema& schema) {
    using utils::JsonShape;
    const JsonShape patterns =
        JsonShape::wrap(utils::JsonShapeKind::Array, utils::describe_json<DomainPattern>(schema));
    return utils::named_shape(
        schema, "BypassMode",
        JsonShape::one_of({JsonShape::literal(std::string(kBypassModeNames[0])),
                           JsonShape::object({{std::string(kBypassModeNames[1]), patterns}}),
                           JsonShape::object({{std::string(kBypassModeNames[2]), patterns}})}));
}

}  // namespace kestrow::rules::bypass

KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::bypass::DomainPattern);
KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::bypass::BypassMode);
