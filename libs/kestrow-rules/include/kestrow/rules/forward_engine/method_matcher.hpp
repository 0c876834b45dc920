#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrow/rules/forward_config/method_matcher_config.hpp"

namespace kestrow::rules::forward_engine {

// The runtime method test; methods compare ignoring ASCII case.
struct MethodMatcher {
    struct Single {
        std::string value;
        bool operator==(const Single&) const = default;
    };
    struct List {
        std::vector<std::string> values;
        bool operator==(const List&) const = default;
    };
    std::variant<Single, List> kind;

    static MethodMatcher from_config(const forward_config::MethodMatcherConfig& config);
    bool matches(std::string_view method) const;

    bool operator==(const MethodMatcher&) const = default;
};

// Single { value: "GET" } or List { values: ["GET", "POST"] }.
std::string debug_text(const MethodMatcher& matcher);

}  // namespace kestrow::rules::forward_engine
