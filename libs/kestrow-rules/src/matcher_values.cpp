#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kestrow/rules/forward_config/delay_ms_config.hpp"
#include "kestrow/rules/forward_config/method_matcher_config.hpp"
#include "kestrow/rules/forward_config/port_matcher_config.hpp"
#include "kestrow/rules/forward_config/string_matcher_config.hpp"
#include "kestrow/utils/json_debug.hpp"
#include "kestrow/utils/json_describe.hpp"

namespace kestrow::rules::forward_config {

using utils::Json;
using utils::JsonResult;

namespace {

// Every element a port, or nothing.
std::optional<std::vector<std::uint16_t>> read_ports(const Json& array) {
    std::vector<std::uint16_t> ports;
    ports.reserve(array.size());
    for (const auto& element : array) {
        auto port = utils::read_json<std::uint16_t>(element);
        if (!port) {
            return std::nullopt;
        }
        ports.push_back(*port);
    }
    return ports;
}

std::string join_ports(const std::vector<std::uint16_t>& ports) {
    return fmt::format("{}", fmt::join(ports, ", "));
}

}  // namespace

JsonResult<PortMatcherValueConfig> json_read(std::type_identity<PortMatcherValueConfig>, const Json& value) {
    if (auto port = utils::read_json<std::uint16_t>(value)) {
        return PortMatcherValueConfig{PortMatcherValueConfig::Single{*port}};
    }
    if (value.is_array()) {
        if (auto ports = read_ports(value)) {
            if (ports->size() == 2) {
                return PortMatcherValueConfig{PortMatcherValueConfig::Range{(*ports)[0], (*ports)[1]}};
            }
            return PortMatcherValueConfig{PortMatcherValueConfig::List{std::move(*ports)}};
        }
    }
    return std::unexpected(utils::untagged_mismatch("PortMatcherValueConfig"));
}

JsonResult<PortMatcherConfig> json_read(std::type_identity<PortMatcherConfig>, const Json& value) {
    auto matcher = utils::json_detail::read_record<PortMatcherConfig>(value);
    if (!matcher) {
        return matcher;
    }
    // The value's shape is read before the type is known (keys come in any order); a list of exactly
    // two ports only looks like a range.
    if (matcher->matcher_type == PortMatcherTypeConfig::List) {
        if (const auto* range = std::get_if<PortMatcherValueConfig::Range>(&matcher->value.kind)) {
            matcher->value.kind = PortMatcherValueConfig::List{{range->first, range->last}};
        }
    }
    return matcher;
}

std::string debug_text(const PortMatcherValueConfig& value) {
    if (const auto* single = std::get_if<PortMatcherValueConfig::Single>(&value.kind)) {
        return fmt::format("Single({})", single->port);
    }
    if (const auto* range = std::get_if<PortMatcherValueConfig::Range>(&value.kind)) {
        return fmt::format("Range([{}, {}])", range->first, range->last);
    }
    return fmt::format("List([{}])", join_ports(std::get<PortMatcherValueConfig::List>(value.kind).ports));
}

std::string debug_text(const PortMatcherConfig& matcher) {
    return fmt::format("PortMatcherConfig {{ matcher_type: {}, value: {} }}",
                       utils::to_debug_text(matcher.matcher_type), debug_text(matcher.value));
}

JsonResult<MethodMatcherValueConfig> json_read(std::type_identity<MethodMatcherValueConfig>,
                                               const Json& value) {
    if (value.is_string()) {
        return MethodMatcherValueConfig{MethodMatcherValueConfig::Single{value.get<std::string>()}};
    }
    if (auto methods = utils::read_json<std::vector<std::string>>(value)) {
        return MethodMatcherValueConfig{MethodMatcherValueConfig::List{std::move(*methods)}};
    }
    return std::unexpected(utils::untagged_mismatch("MethodMatcherValueConfig"));
}

std::string debug_text(const MethodMatcherValueConfig& value) {
    if (const auto* single = std::get_if<MethodMatcherValueConfig::Single>(&value.kind)) {
        return fmt::format("Single({})", utils::debug_quote(single->method));
    }
    return fmt::format("List({})",
                       utils::to_debug_text(std::get<MethodMatcherValueConfig::List>(value.kind).methods));
}

JsonResult<DelayMsConfig> json_read(std::type_identity<DelayMsConfig>, const Json& value) {
    if (auto fixed = utils::read_json<std::uint32_t>(value)) {
        return DelayMsConfig{DelayMsConfig::Fixed{*fixed}};
    }
    // Only the object form is a range; an array of two numbers is not.
    if (value.is_object()) {
        if (auto range = utils::read_json<DelayMsConfig::Range>(value)) {
            return DelayMsConfig{*range};
        }
    }
    return std::unexpected(utils::untagged_mismatch("DelayMsConfig"));
}

std::string debug_text(const DelayMsConfig& value) {
    if (const auto* fixed = std::get_if<DelayMsConfig::Fixed>(&value.kind)) {
        return fmt::format("Fixed({})", fixed->ms);
    }
    const auto& range = std::get<DelayMsConfig::Range>(value.kind);
    return fmt::format("Range {{ min: {}, max: {} }}", range.min, range.max);
}

utils::JsonShape json_describe(std::type_identity<DelayMsConfig>, utils::JsonSchema& schema) {
    using utils::JsonShape;
    // The range is only ever seen as this union's second form, so it has no name of its own.
    return utils::named_shape(
        schema, "DelayMsConfig",
        JsonShape::one_of({JsonShape::of(utils::JsonShapeKind::Integer),
                           utils::json_detail::describe_record_fields<DelayMsConfig::Range>(schema)}));
}

utils::JsonShape json_describe(std::type_identity<PortMatcherValueConfig>, utils::JsonSchema& schema) {
    using utils::JsonShape;
    using utils::JsonShapeKind;
    const auto port = JsonShape::of(JsonShapeKind::Integer);
    return utils::named_shape(schema, "PortMatcherValueConfig",
                              JsonShape::one_of({port, JsonShape::tuple({port, port}),
                                                 JsonShape::wrap(JsonShapeKind::Array, port)}));
}

utils::JsonShape json_describe(std::type_identity<MethodMatcherValueConfig>, utils::JsonSchema& schema) {
    using utils::JsonShape;
    using utils::JsonShapeKind;
    return utils::named_shape(
        schema, "MethodMatcherValueConfig",
        JsonShape::one_of({JsonShape::of(JsonShapeKind::String),
                           JsonShape::wrap(JsonShapeKind::Array, JsonShape::of(JsonShapeKind::String))}));
}

}  // namespace kestrow::rules::forward_config

KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::StringMatcherConfig);
KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::PortMatcherConfig);
KESTROW_JSON_INSTANTIATE_CODEC(kestrow::rules::forward_config::MethodMatcherConfig);
