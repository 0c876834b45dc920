#include <fmt/format.h>

#include <algorithm>

#include "kestrow/rules/forward_engine/method_matcher.hpp"
#include "kestrow/rules/forward_engine/port_matcher.hpp"
#include "kestrow/utils/json_debug.hpp"
#include "text_case.hpp"

namespace kestrow::rules::forward_engine {

PortMatcher PortMatcher::from_config(const forward_config::PortMatcherConfig& config) {
    using Value = forward_config::PortMatcherValueConfig;
    if (const auto* single = std::get_if<Value::Single>(&config.value.kind)) {
        return PortMatcher{Single{single->port}};
    }
    if (const auto* range = std::get_if<Value::Range>(&config.value.kind)) {
        return PortMatcher{Range{range->first, range->last}};
    }
    return PortMatcher{List{std::get<Value::List>(config.value.kind).ports}};
}

bool PortMatcher::matches(std::uint16_t port) const {
    if (const auto* single = std::get_if<Single>(&kind)) {
        return port == single->value;
    }
    if (const auto* range = std::get_if<Range>(&kind)) {
        return range->start <= port && port <= range->end;
    }
    const auto& values = std::get<List>(kind).values;
    return std::find(values.begin(), values.end(), port) != values.end();
}

std::string debug_text(const PortMatcher& matcher) {
    if (const auto* single = std::get_if<PortMatcher::Single>(&matcher.kind)) {
        return fmt::format("Single {{ value: {} }}", single->value);
    }
    if (const auto* range = std::get_if<PortMatcher::Range>(&matcher.kind)) {
        return fmt::format("Range {{ start: {}, end: {} }}", range->start, range->end);
    }
    return fmt::format("List {{ values: {} }}",
                       utils::to_debug_text(std::get<PortMatcher::List>(matcher.kind).values));
}

MethodMatcher MethodMatcher::from_config(const forward_config::MethodMatcherConfig& config) {
    using Value = forward_config::MethodMatcherValueConfig;
    if (const auto* single = std::get_if<Value::Single>(&config.value.kind)) {
        return MethodMatcher{Single{single->method}};
    }
    return MethodMatcher{List{std::get<Value::List>(config.value.kind).methods}};
}

bool MethodMatcher::matches(std::string_view method) const {
    if (const auto* single = std::get_if<Single>(&kind)) {
        return equal_ignoring_ascii_case(method, single->value);
    }
    const auto& values = std::get<List>(kind).values;
    return std::any_of(values.begin(), values.end(),
                       [&](const std::string& value) { return equal_ignoring_ascii_case(method, value); });
}

std::string debug_text(const MethodMatcher& matcher) {
    if (const auto* single = std::get_if<MethodMatcher::Single>(&matcher.kind)) {
        return fmt::format("Single {{ value: {} }}", utils::debug_quote(single->value));
    }
    return fmt::format("List {{ values: {} }}",
                       utils::to_debug_text(std::get<MethodMatcher::List>(matcher.kind).values));
}

}  // namespace kestrow::rules::forward_engine
