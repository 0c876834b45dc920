#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "kestrow/rules/forward_config/port_matcher_config.hpp"

namespace kestrow::rules::forward_engine {

// The runtime port test; its variant follows the shape of the stored value, whatever its type says.
struct PortMatcher {
    struct Single {
        std::uint16_t value;
        bool operator==(const Single&) const = default;
    };
    // Both ends included; start > end matches nothing.
    struct Range {
        std::uint16_t start;
        std::uint16_t end;
        bool operator==(const Range&) const = default;
    };
    struct List {
        std::vector<std::uint16_t> values;
        bool operator==(const List&) const = default;
    };
    std::variant<Single, Range, List> kind{Single{0}};

    static PortMatcher from_config(const forward_config::PortMatcherConfig& config);
    bool matches(std::uint16_t port) const;

    bool operator==(const PortMatcher&) const = default;
};

// Single { value: 80 }, Range { start: 8000, end: 8100 } or List { values: [80, 443] }.
std::string debug_text(const PortMatcher& matcher);

}  // namespace kestrow::rules::forward_engine
